/*
 * Checks how the log and other owners share the serial ports through the control service. Each
 * test lets the simulated firmware configure the log, acquire or release ports and write, while
 * the host looks at handles, port status and console bytes. The order of calls matters: init comes
 * first and only once, a port has one owner at a time, and the log gives way on acquire and
 * returns on release.
 */
#include "serial_fixture.h"

#include <hal/serial_control.h>

#include <core/log.h>
#include <core/thread.h>

namespace {

using hal_test::info_line;
using SerialControlTest = hal_test::SerialTest;

// Console bytes with the tick stamps of the log lines removed.
class Console {
  public:
    // The sink keeps a pointer to this object, so the object must stay where it is and outlive the
    // run; a copy would leave the sink filling the original.
    Console() {
        board::console_sink = [this](const uint8_t* data, size_t size) {
            bytes.append(reinterpret_cast<const char*>(data), size);
        };
    }
    std::string without_stamps() const {
        std::string out;
        bool line_start = true;
        for (size_t i = 0; i < bytes.size(); i++) {
            // At a line start, digits and one space are dropped, so 12 abc becomes abc. A line
            // whose own text starts with digits would lose them too, which is why the wire-timing
            // test compares the raw bytes.
            if (line_start) {
                while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') i++;
                if (i < bytes.size() && bytes[i] == ' ') i++;
                // The skip may have reached the end of the text, and then there is no character
                // left to copy.
                if (i >= bytes.size()) break;
            }
            out.push_back(bytes[i]);
            line_start = bytes[i] == '\n';
        }
        return out;
    }
    std::string bytes;
};

TEST_F(SerialControlTest, LogFollowsItsConfiguredPort) {
    Console console;
    auto result = test::run_in_system([] {
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);  // no service yet
        KOVA_LOG_I("Test", "before");
        kova_hal_serial_control_init();
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
        // Repeating the current configuration must change nothing; the next line has to appear
        // exactly once.
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
        KOVA_LOG_I("Test", "on console");
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart1, 115200);
        KOVA_LOG_I("Test", "on usart1");
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 4000000);
        KOVA_LOG_I("Test", "back");
        // KovaHalSerialIdMax names no port, and as a log target it means no output at all.
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdMax, 9600);
        KOVA_LOG_I("Test", "detached");
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(console.without_stamps(), info_line("Test", "on console") + info_line("Test", "back"));
}

TEST_F(SerialControlTest, AcquiringTheLogPortDetachesTheLogUntilRelease) {
    Console console;
    KovaHalSerialHandle* first = nullptr;
    KovaHalSerialHandle* second = nullptr;
    bool busy_while_held = false, busy_after = true;
    uint32_t log_baud = 0;
    board::UartPortStatus released{};
    auto result = test::run_in_system([&] {
        kova_hal_serial_control_init();
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
        KOVA_LOG_I("Test", "one");
        first = kova_hal_serial_control_acquire(KovaHalSerialIdUsart6);
        second = kova_hal_serial_control_acquire(KovaHalSerialIdUsart6);
        busy_while_held = kova_hal_serial_control_is_busy(KovaHalSerialIdUsart6);
        // Dropped, not queued: the port belongs to first, and the line doesn't turn up after the
        // release either.
        KOVA_LOG_I("Test", "two");
        // The owner's own bytes on the port are not the log's.
        kova_hal_serial_init(first, 115200);
        kova_hal_serial_tx(first, reinterpret_cast<const uint8_t*>("owner\r\n"), 7, KovaWaitForever);
        // The log comes back at its own 230400 rather than the owner's 115200, which the baud
        // reading below confirms.
        kova_hal_serial_control_release(first);
        busy_after = kova_hal_serial_control_is_busy(KovaHalSerialIdUsart6);
        log_baud = board::uart_port_status(KovaHalSerialIdUsart6).baud;
        KOVA_LOG_I("Test", "three");
        // The log call can return with bytes still in the FIFO, so they get time to leave before
        // the port is switched off.
        kova_delay_ms(10);
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdMax, 9600);
        released = board::uart_port_status(KovaHalSerialIdUsart6);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, KovaHalSerialIdUsart6);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(busy_while_held);
    EXPECT_FALSE(busy_after);
    EXPECT_EQ(log_baud, 230547u);  // 230400 through the divider
    EXPECT_FALSE(released.enabled);
    EXPECT_EQ(console.without_stamps(), info_line("Test", "one") + "owner\r\n" + info_line("Test", "three"));
}

TEST_F(SerialControlTest, PortsAreHandedOutOnceAndReleasedOnlyWhenHeld) {
    KovaHalSerialHandle* a = nullptr;
    KovaHalSerialHandle* again = nullptr;
    KovaHalSerialHandle* b = nullptr;
    auto result = test::run_in_system([&] {
        kova_hal_serial_control_init();
        a = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
        b = kova_hal_serial_control_acquire(KovaHalSerialIdUart5);
        kova_hal_serial_control_release(a);
        again = kova_hal_serial_control_acquire(KovaHalSerialIdUsart2);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->id, KovaHalSerialIdUsart2);
    EXPECT_EQ(b->id, KovaHalSerialIdUart5);
    // Acquiring the port again after its release gives the same handle object, not a new one.
    EXPECT_EQ(again, a);

    // The list needs one common type for the two lambdas, hence std::function. Both bodies break a
    // once-only rule: the first releases twice, the second initialises twice.
    for (const auto& body : {std::function<void()>([] {
                                 kova_hal_serial_control_init();
                                 KovaHalSerialHandle* h = kova_hal_serial_control_acquire(KovaHalSerialIdUsart1);
                                 kova_hal_serial_control_release(h);
                                 kova_hal_serial_control_release(h);
                             }),
                             std::function<void()>([] {
                                 kova_hal_serial_control_init();
                                 kova_hal_serial_control_init();
                             })}) {
        EXPECT_TRUE(test::crashed_with(test::run_in_system(body), "kova_check failed"));
    }
}

TEST_F(SerialControlTest, LogWaitsForTheConsoleWire) {
    // A line of 40 bytes at 230400 baud: the call returns once the last byte is in the FIFO.
    Console console;
    uint64_t elapsed = 0;
    auto result = test::run_in_system([&] {
        kova_hal_serial_control_init();
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
        const uint64_t start = sim::now_us();
        kova_log_puts("0123456789012345678901234567890123456789");
        elapsed = sim::now_us() - start;
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    // Nine bytes are taken at once, one for the wire and eight for the FIFO. Byte 40 waits for 31
    // frames of 10 bits at 230547 baud, 1344.6 µs, seen as 1345.
    EXPECT_EQ(elapsed, 1345u);  // the last byte enters the FIFO as the 32nd frame of 43.4 µs starts
    EXPECT_EQ(console.bytes, "0123456789012345678901234567890123456789");
}

}  // namespace
