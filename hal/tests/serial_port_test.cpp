/*
 * Drives one serial port of the simulated board and checks its speed settings, misuse checks,
 * timing, reception, speed mismatch and automatic speed detection. Firmware code runs inside
 * run_in_system on USART2, while a RecordingPeer at the other end of the wire notes what it
 * decodes and sends bytes back. Received data reaches a DeviceInbox through the callback, which is
 * set before reception starts. Delays inside the runs let bytes still in the FIFO or on the wire
 * arrive before results are compared.
 */
#include "serial_fixture.h"

#include <core/thread.h>

#include <functional>

namespace {

using hal_test::DeviceInbox;
using hal_test::RecordingPeer;
using SerialPortTest = hal_test::SerialTest;

// Shared by every test here. Init is fatal on a port already set up, so each run must begin with
// the port uninitialised, whatever the run before did.
KovaHalSerialHandle usart2 = {KovaHalSerialIdUsart2, true};

TEST_F(SerialPortTest, SpeedRegistersFollowTheRequestedBaudRate) {
    struct Case {
        uint32_t baud;
        uint32_t prescaler, oversampling, divider, actual;
    };
    // The rows fit a 160 MHz clock: 160000000 / 921600 is 173.6, rounded to 174, and 160000000 /
    // 174 cut to a whole number gives 919540. At 100 baud the divider would be 1600000, so
    // prescaler 32 brings it down to 50000. Above 10000000 baud oversampling drops to 8 and the
    // clock counts twice: 320000000 / 16 is 20000000.
    const Case cases[] = {
        {921600, 1, 16, 174, 919540},     {230400, 1, 16, 694, 230547},
        {9600, 1, 16, 16667, 9599},       {100, 32, 16, 50000, 100},
        {10, 256, 16, 62500, 10},         {10000000, 1, 16, 16, 10000000},
        {10000001, 1, 8, 32, 10000000},   {20000000, 1, 8, 16, 20000000},
    };
    for (const Case& c : cases) {
        uint32_t reported = 0;
        board::UartPortStatus status;
        auto result = test::run_in_system([&] {
            kova_hal_serial_init(&usart2, c.baud);
            reported = kova_hal_serial_get_baud_rate(&usart2);
            status = board::uart_port_status(KovaHalSerialIdUsart2);
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        EXPECT_EQ(status.prescaler, c.prescaler) << c.baud;
        EXPECT_EQ(status.oversampling, c.oversampling) << c.baud;
        EXPECT_EQ(status.divider, c.divider) << c.baud;
        EXPECT_EQ(reported, c.actual) << c.baud;
        EXPECT_TRUE(status.enabled);
    }
}

TEST_F(SerialPortTest, MisuseIsFatal) {
    struct Case {
        const char* what;
        std::function<void()> body;
        const char* message;
    };
    // Static, so that a lambda without captures can refer to it.
    static KovaHalSerialHandle bad_id = {KovaHalSerialIdMax, true};
    const uint8_t byte = 0;
    // Each row gets its own run, since a failed check ends the run it happens in. The upper speed
    // limit follows from the smallest divider in the speed table: 320000000 / 16 is 20000000, so
    // 20000001 is the first rate to be refused.
    const Case cases[] = {
        {"null handle", [] { kova_hal_serial_init(nullptr, 115200); }, "Serial: handle is NULL"},
        {"null handle tx", [&] { kova_hal_serial_tx(nullptr, &byte, 1, 0); }, "Serial: handle is NULL"},
        {"not initialised", [&] { kova_hal_serial_tx(&usart2, &byte, 1, 0); }, "Serial: handle is not initialized"},
        {"not initialised rx", [] { kova_hal_serial_rx(&usart2); }, "Serial: handle is not initialized"},
        {"id above 5", [] { kova_hal_serial_init(&bad_id, 115200); }, "Invalid serial id"},
        {"init twice",
         [] {
             kova_hal_serial_init(&usart2, 115200);
             kova_hal_serial_init(&usart2, 115200);
         },
         "kova_check failed"},
        {"5 baud",
         [] {
             kova_hal_serial_init(&usart2, 115200);
             // With prescaler 256, 10 baud needs a divider of 62500; 5 baud would need 125000,
             // more than 16 bits hold.
             kova_hal_serial_set_baud_rate(&usart2, 5);
         },
         "kova_check failed"},
        {"20000001 baud", [] { kova_hal_serial_init(&usart2, 20000001); }, "kova_check failed"},
        {"empty write",
         [&] {
             kova_hal_serial_init(&usart2, 115200);
             kova_hal_serial_tx(&usart2, &byte, 0, 0);
         },
         "kova_check failed"},
        {"data bits",
         [] {
             kova_hal_serial_init(&usart2, 115200);
             kova_hal_serial_configure_frame(&usart2, KovaHalSerialConfigDataBits(3), KovaHalSerialConfigParityNone,
                                             KovaHalSerialConfigStopBits_1);
         },
         "Serial: Invalid data bits"},
        {"parity",
         [] {
             kova_hal_serial_init(&usart2, 115200);
             kova_hal_serial_configure_frame(&usart2, KovaHalSerialConfigDataBits8, KovaHalSerialConfigParity(3),
                                             KovaHalSerialConfigStopBits_1);
         },
         "Serial: Invalid parity"},
        {"stop bits",
         [] {
             kova_hal_serial_init(&usart2, 115200);
             kova_hal_serial_configure_frame(&usart2, KovaHalSerialConfigDataBits8, KovaHalSerialConfigParityNone,
                                             KovaHalSerialConfigStopBits(4));
         },
         "Serial: Invalid stop bits"},
        {"direction",
         [] {
             kova_hal_serial_init(&usart2, 115200);
             kova_hal_serial_set_direction(&usart2, KovaHalSerialDirectionNone);
         },
         "Serial: Invalid transfer direction"},
    };
    for (const Case& c : cases) {
        auto result = test::run_in_system(c.body);
        EXPECT_TRUE(test::crashed_with(result, c.message)) << c.what << ": " << result.outcome.message;
    }
}

TEST_F(SerialPortTest, BytesTakeTenBitTimesAndWaitForFifoRoom) {
    RecordingPeer peer;
    peer.set_baud(115200);
    board::attach_uart_peer(KovaHalSerialIdUsart2, &peer);
    std::vector<uint8_t> bytes(30);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t('a' + i % 26);
    uint64_t start = 0, two_bytes_us = 0, limited_us = 0, forever_us = 0;
    size_t limited = 0, forever = 0;
    auto result = test::run_in_system([&] {
        kova_hal_serial_init(&usart2, 115200);  // 86.8 µs per frame
        start = sim::now_us();
        kova_hal_serial_tx(&usart2, bytes.data(), 2, KovaWaitForever);
        two_bytes_us = sim::now_us() - start;
        // Empties the FIFO, so that the next write starts from an idle line and its count is
        // exact.
        kova_delay_ms(10);

        // One frame on the wire and eight in the FIFO; then one more per frame time.
        uint64_t t0 = sim::now_us();
        // Within the 1 ms timeout the port takes the nine bytes that fit at once plus one for each
        // later frame start: 1000 / 86.8 is 11.5, so 11 more and 20 in all. The return value is
        // the number accepted, not the 30 offered.
        limited = kova_hal_serial_tx(&usart2, bytes.data(), bytes.size(), 1);
        limited_us = sim::now_us() - t0;
        kova_delay_ms(10);
        t0 = sim::now_us();
        forever = kova_hal_serial_tx(&usart2, bytes.data(), bytes.size(), KovaWaitForever);
        forever_us = sim::now_us() - t0;
        kova_delay_ms(10);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(two_bytes_us, 0u);
    ASSERT_GE(peer.received.size(), 2u);
    // Arrival is stamped at the end of a frame and rounded up: 86.8 gives 87 and 173.6 gives 174.
    EXPECT_EQ(peer.received[0].time_us - start, 87u);
    EXPECT_EQ(peer.received[1].time_us - start, 174u);
    EXPECT_EQ(limited, 20u);
    EXPECT_EQ(limited_us, 1000u);
    EXPECT_EQ(forever, 30u);
    // 21 frames of 86.8125 µs are 1823.06 µs, which rounds up to 1824.
    EXPECT_EQ(forever_us, 1824u);  // the 30th byte enters the FIFO as the 22nd frame starts
    EXPECT_EQ(peer.text(), "ab" + std::string(bytes.begin(), bytes.begin() + 20) +
                               std::string(bytes.begin(), bytes.end()));
}

TEST_F(SerialPortTest, ReceivedBytesRaiseTheInterruptAtTheirArrival) {
    RecordingPeer peer;
    peer.set_baud(921600);
    board::attach_uart_peer(KovaHalSerialIdUsart2, &peer);
    DeviceInbox inbox, overrun;
    uint64_t start = 0;
    auto result = test::run_in_system([&] {
        kova_hal_serial_init(&usart2, 921600);
        kova_hal_serial_set_callback(&usart2, nullptr, hal_test::drain_into_inbox, &inbox);
        kova_hal_serial_async_rx_start(&usart2, false);
        start = sim::now_us();
        peer.send("hello");
        kova_delay_ms(1);
        kova_hal_serial_async_rx_stop(&usart2);

        // Without the interrupt the FIFO keeps eight bytes; the rest is an overrun.
        peer.send("0123456789");
        kova_delay_ms(1);
        kova_hal_serial_set_callback(&usart2, nullptr, hal_test::drain_into_inbox, &overrun);
        // The waiting bytes raise the interrupt once reception starts, and they land in overrun
        // because its callback was put in place first. Passing true asks for error events as well,
        // which the overrun check needs.
        kova_hal_serial_async_rx_start(&usart2, true);
        kova_delay_ms(1);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(inbox.bytes, "hello");
    EXPECT_EQ(inbox.events, uint32_t(KovaHalSerialRxEventData));
    // Stops before the indexing if fewer than five bytes arrived. The fifth ends after 5 frames of
    // 10.875 µs, 54.4 in all, seen as 55.
    ASSERT_EQ(inbox.times_us.size(), 5u);
    EXPECT_EQ(inbox.times_us[0] - start, 11u);  // 10.9 µs per frame
    EXPECT_EQ(inbox.times_us[4] - start, 55u);
    EXPECT_EQ(overrun.bytes, "01234567");
    EXPECT_EQ(overrun.events, uint32_t(KovaHalSerialRxEventData | KovaHalSerialRxEventOverrunError));
}

TEST_F(SerialPortTest, EndsAtDifferentSpeedsSeeGarbage) {
    struct Case {
        uint32_t device, peer;
        bool intact;
    };
    // The stop bit is sampled about 9.5 bit times after the start edge. Against the real 115190
    // baud, 119000 is 3.3 % off, a shift of 0.3 bit that stays inside the bit; 126000 is 9.4 %
    // off, a shift of 0.9 bit that lands outside.
    const Case cases[] = {
        {921600, 921600, true},   // the divider's 0.2 % is nothing
        {115200, 119000, true},   // 3 % off still samples every bit in place
        {115200, 126000, false},  // 9 %: the stop bit is sampled too late
        {115200, 230400, false},
        {115200, 57600, false},
        {115200, 9600, false},
    };
    const std::string text = "Baud Rate was updated successfully!";
    for (const Case& c : cases) {
        RecordingPeer peer;
        peer.set_baud(c.peer);
        board::attach_uart_peer(KovaHalSerialIdUsart2, &peer);
        DeviceInbox inbox;
        auto result = test::run_in_system([&] {
            kova_hal_serial_init(&usart2, c.device);
            kova_hal_serial_set_callback(&usart2, nullptr, hal_test::drain_into_inbox, &inbox);
            kova_hal_serial_async_rx_start(&usart2, true);
            kova_hal_serial_tx(&usart2, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               KovaWaitForever);
            kova_delay_ms(100);
            peer.send(text);
            // At 9600 baud, the slowest peer, the 35 characters take 36.5 ms, so 100 ms is enough
            // for each row.
            kova_delay_ms(100);
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        if (c.intact) {
            EXPECT_EQ(peer.text(), text) << c.device << " " << c.peer;
            EXPECT_EQ(inbox.bytes, text) << c.device << " " << c.peer;
            EXPECT_EQ(inbox.events, uint32_t(KovaHalSerialRxEventData));
        } else {
            // Only inequality is checked, since the exact garbage doesn't matter; the device must
            // still have reported a framing error.
            EXPECT_NE(peer.text(), text) << c.device << " " << c.peer;
            EXPECT_NE(inbox.bytes, text) << c.device << " " << c.peer;
            EXPECT_TRUE(inbox.events & KovaHalSerialRxEventFrameError) << c.device << " " << c.peer;
        }
    }
}

TEST_F(SerialPortTest, AutoBaudMeasuresTheFarEndsFrame) {
    struct Case {
        const char* sent;  // by the far end at 921600 baud, 5 ms after the measurement starts
                           // (the result is seen at the next tick after the frame)
        bool measured;
        uint32_t baud_after;
        uint64_t elapsed_ms;
    };
    const Case cases[] = {
        {"U", true, 919540, 6},
        {"A", false, 115190, 6},
        {"", false, 115190, 100},
    };
    for (const Case& c : cases) {
        RecordingPeer peer;
        peer.set_baud(921600);
        board::attach_uart_peer(KovaHalSerialIdUsart2, &peer);
        DeviceInbox inbox;
        // Starts as the opposite of the expectation, so a run that never gets to the call fails.
        bool measured = !c.measured;
        uint32_t baud_after = 0;
        uint64_t elapsed_ms = 0;
        auto result = test::run_in_system([&] {
            kova_hal_serial_init(&usart2, 115200);
            kova_hal_serial_set_callback(&usart2, nullptr, hal_test::drain_into_inbox, &inbox);
            kova_hal_serial_async_rx_start(&usart2, false);
            // Scheduled beforehand because the measuring call blocks. A frame sent at 5000 µs
            // lasts about 11 µs, and the caller sees the result on the next tick, 6 ms after the
            // start.
            sim::schedule_in(5000, [&] { peer.send(c.sent); });
            const uint32_t start = kova_get_tick();
            measured = kova_hal_serial_set_auto_baud_rate(&usart2, KovaHalSerialAutoBaudRateMode0x55Frame, 100);
            elapsed_ms = kova_get_tick() - start;
            baud_after = kova_hal_serial_get_baud_rate(&usart2);
            // Sent at 921600 baud, so it is readable only if the device has moved to that speed.
            peer.send("ok");
            kova_delay_ms(1);
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        EXPECT_EQ(measured, c.measured) << c.sent;
        EXPECT_EQ(baud_after, c.baud_after) << c.sent;
        EXPECT_EQ(elapsed_ms, c.elapsed_ms) << c.sent;
        if (c.measured) {
            // The measured frame is delivered as data too, so U comes before ok. The other rows
            // leave the device at 115190 baud, where ok can't be read, so their bytes aren't
            // compared.
            EXPECT_EQ(inbox.bytes, std::string(c.sent) + "ok");
        }
    }
}

}  // namespace
