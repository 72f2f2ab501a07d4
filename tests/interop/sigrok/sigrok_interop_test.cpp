// The board's lines recorded as a VCD trace and decoded by sigrok-cli: what the decoder reads off
// the wires must be what the system meant to send.
#include <bootloader_model.h>
#include <drivers/bq25798.h>
#include <trace/trace.h>

#include <hal/bus.h>
#include <hal/dma.h>
#include <hal/i2c.h>
#include <hal/octospi.h>
#include <hal/power.h>
#include <hal/serial.h>
#include <hal/spi.h>
#include <hal_host/i2c.h>

#include <core/thread.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The process id keeps test processes that run side by side from writing the same trace.
std::string temp_vcd(const char* name) {
    return ::testing::TempDir() + "sigrok_" + name + "_" + std::to_string(getpid()) + ".vcd";
}

// Runs sigrok-cli over the trace; its standard output.
std::string decode(const std::string& vcd, const std::string& decoder, const std::string& annotations,
                   const std::string& input_options = "") {
    // `input_options` is glued to the format name, so it must be empty or start with a colon, as
    // ":downsample=20" does. Standard error is merged in, so that sigrok-cli's own complaints show
    // up in the failure messages that print the decoded text.
    const std::string command = "sigrok-cli -I vcd" + input_options + " -i '" + vcd + "' -P " + decoder + " -A " +
                                annotations + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

bool have_sigrok() {
    // The shell returns a non-zero status when the program is not found, so a missing tool skips
    // the tests instead of failing them.
    return std::system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

// The hex byte after the last ": " of each line that contains `marker`.
Bytes bytes_after(const std::string& text, const std::string& marker) {
    Bytes bytes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(marker) == std::string::npos) continue;
        // The search runs from the end because the decoder's prefix holds a ": " too; "spi-1: AE"
        // yields 0xAE.
        const size_t at = line.rfind(": ");
        bytes.push_back(uint8_t(std::strtoul(line.c_str() + at + 2, nullptr, 16)));
    }
    return bytes;
}

// A register-file device that keeps each write transaction.
class Recorder : public board::I2cDevice {
  public:
    bool start(bool read) override {
        // Only a start for writing opens a new transaction. A start for reading leaves `writes`
        // and the register pointer alone, so the read continues at the register that the preceding
        // write selected.
        if (!read) writes.emplace_back();
        pointer_next_ = !read;
        return true;
    }
    bool write(uint8_t byte) override {
        // Relies on start(false) having come first; without it there would be no transaction to
        // append to.
        writes.back().push_back(byte);
        // The first byte of a write selects the register and later bytes fill registers upwards:
        // 0x06, 0x00, 0x32 puts 0x00 in register 0x06 and 0x32 in 0x07. The pointer has eight
        // bits, so it wraps from 0xFF to 0 and stays inside `regs`.
        if (pointer_next_) pointer_ = byte;
        else regs[pointer_++] = byte;
        pointer_next_ = false;
        return true;
    }
    uint8_t read() override { return regs[pointer_++]; }

    std::vector<Bytes> writes;
    uint8_t regs[256] = {};

  private:
    bool pointer_next_ = false;
    uint8_t pointer_ = 0;
};

TEST(SigrokInterop, I2cDecodesTheChargerConfiguration) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string vcd = temp_vcd("i2c");
    std::string error;
    ASSERT_TRUE(sim::trace::open(vcd, "i2c1_scl,i2c1_sda", error)) << error;
    Recorder charger;
    // These registers are read before they are written, so their start values shape the expected
    // bytes: 0x10 goes from 0x85 to 0x88, 0x12 from 0x00 to 0x10 and 0x14 from 0x16 to 0xB4.
    charger.regs[0x10] = 0x85;
    charger.regs[0x12] = 0x00;
    charger.regs[0x14] = 0x16;
    board::attach_i2c_device(0x6B, &charger);
    const test::RunResult result = test::run_system([] {
        kova_hal_bus_init_early();
        kova_hal_i2c_init_early();
        kova_delay_ms(1);  // the decoder takes the lines' state at the first time stamp as idle
        kova_hal_i2c_acquire(&kova_hal_i2c_handle_1);
        EXPECT_TRUE(bq25798_set_cfg(&kova_hal_i2c_handle_1));
        kova_hal_i2c_release(&kova_hal_i2c_handle_1);
    });
    // The board was given the address of a local object, so this comes before the next ASSERT,
    // which could leave the function early.
    board::attach_i2c_device(0x6B, nullptr);
    // The run counts microseconds and the trace nanoseconds, hence the factor 1000. The file has
    // to be closed before sigrok-cli reads it.
    ASSERT_TRUE(sim::trace::close(result.outcome.time_us * 1000, error)) << error;
    test::expect_finished(result);

    // The writes of the configuration, in order: register address first.
    const std::vector<Bytes> expected = {
        {0x10}, {0x10, 0x88},  // watchdog: read-modify-write
        {0x28, 0xFE}, {0x29, 0xFF}, {0x2A, 0xFF}, {0x2B, 0xFF}, {0x2E, 0x80}, {0x11, 0x00},
        {0x12}, {0x12, 0x10}, {0x14}, {0x14, 0xB4}, {0x17, 0x72}, {0x18, 0x34}, {0x06, 0x00, 0x32},
    };
    // Checks what the device model received, apart from the wires. A one-byte entry such as {0x12}
    // is the register selection ahead of a read. If this passes and the decoded comparison below
    // fails, the fault lies in the trace or its decoding, not in the driver's values.
    EXPECT_EQ(charger.writes, expected);

    const std::string decoded = decode(vcd, "i2c:scl=i2c1_scl:sda=i2c1_sda", "i2c=address-write:data-write");
    std::vector<Bytes> transactions;
    std::istringstream lines(decoded);
    std::string line;
    while (std::getline(lines, line)) {
        // Each address annotation opens a transaction and the data annotations after it fill that
        // one, which rebuilds the shape of `expected`.
        if (line.find("Address write: ") != std::string::npos) {
            EXPECT_NE(line.find("6B"), std::string::npos) << line;
            transactions.emplace_back();
        } else if (line.find("Data write: ") != std::string::npos) {
            // Data ahead of any address would make back() invalid, so the test stops here and
            // shows the decoder's output.
            ASSERT_FALSE(transactions.empty()) << decoded;
            transactions.back().push_back(uint8_t(std::strtoul(line.c_str() + line.rfind(": ") + 2, nullptr, 16)));
        }
    }
    EXPECT_EQ(transactions, expected) << decoded;
    std::remove(vcd.c_str());
}

// The start of the wireless module's bootloader dialogue on USART2, as in the module's own tests.
TEST(SigrokInterop, UartDecodesTheWirelessDialogue) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string vcd = temp_vcd("uart");
    std::string error;
    ASSERT_TRUE(sim::trace::open(vcd, "usart2_tx,usart2_rx", error)) << error;
    wireless::BootloaderModel module({});
    module.attach();
    struct Seen {
        std::string sent;
        std::string received;
    };
    // Static because the receive callback is a plain function pointer and cannot capture; the
    // assignment below clears what an earlier repetition in the same process left.
    static Seen seen;
    seen = {};
    const test::RunResult result = test::run_system([] {
        KovaHalSerialHandle handle = {KovaHalSerialIdUsart2, true};
        kova_hal_serial_init(&handle, 115200);
        kova_hal_serial_set_callback(
            &handle, nullptr,
            [](KovaHalSerialHandle* h, KovaHalSerialRxEvent, void*) {
                // The strings outlive the simulated run, so they must grow on the host's heap and
                // not on the system's.
                sim::HostScope host;
                while (kova_hal_serial_rx_available(h)) seen.received.push_back(char(kova_hal_serial_rx(h)));
            },
            nullptr);
        // Reception is started before the reset call, so that the module's first output is not
        // lost.
        kova_hal_serial_async_rx_start(&handle, false);
        kova_hal_power_reset_917(true);
        auto send = [&](std::string_view text) {
            {
                // The host scope ends before the transmit call, so the driver itself runs as
                // system code.
                sim::HostScope host;
                seen.sent.append(text);
            }
            kova_hal_serial_tx(&handle, reinterpret_cast<const uint8_t*>(text.data()), text.size(), KovaWaitForever);
        };
        auto wait_for = [&](const char* text) {
            // Polls up to 500 times with 1 ms of virtual time between. The search covers
            // everything received so far, so a text that has already arrived matches at once.
            for (int i = 0; i < 500 && seen.received.find(text) == std::string::npos; i++) kova_delay_ms(1);
            EXPECT_NE(seen.received.find(text), std::string::npos) << text;
        };
        // The length is explicit because a view built from the bare literal would stop at the zero
        // byte and be empty.
        send(std::string_view("\0", 1));
        wait_for("Enter 'U'");
        send("U");
        wait_for("Change UART Baud Rate\r\n");
        // Lets the rest of the module's output arrive before reception stops; bytes on the wire
        // that the callback never saw would break the comparison. At ten bits a byte, 5 ms is room
        // for about 57 bytes.
        kova_delay_ms(5);
        kova_hal_serial_async_rx_stop(&handle);
        kova_hal_serial_deinit(&handle);
    });
    module.detach();
    ASSERT_TRUE(sim::trace::close(result.outcome.time_us * 1000, error)) << error;
    test::expect_finished(result);
    // Without this, an empty recording and an empty decode would compare as equal.
    ASSERT_FALSE(seen.received.empty());

    // One direction at a time; 20 ns samples are plenty at 115200 baud.
    const std::string from_device =
        decode(vcd, "uart:rx=usart2_tx:baudrate=115200:format=hex", "uart=rx-data", ":downsample=20");
    // The decoder's rx input is simply pointed at the other wire. One bit lasts about 8680 ns, or
    // 434 samples after downsampling.
    const std::string from_module =
        decode(vcd, "uart:rx=usart2_rx:baudrate=115200:format=hex", "uart=rx-data", ":downsample=20");
    EXPECT_EQ(bytes_after(from_device, "uart-1: "), Bytes(seen.sent.begin(), seen.sent.end())) << from_device;
    EXPECT_EQ(bytes_after(from_module, "uart-1: "), Bytes(seen.received.begin(), seen.received.end())) << from_module;
    std::remove(vcd.c_str());
}

TEST(SigrokInterop, SpiDecodesTheBytesOnSpi1) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string vcd = temp_vcd("spi");
    std::string error;
    ASSERT_TRUE(sim::trace::open(vcd, "spi1_sck,spi1_mosi,spi1_cs", error)) << error;
    // Not every value reads the same backwards: 0xAE in the wrong bit order would come out as
    // 0x75.
    static const Bytes sent = {0xAE, 0x00, 0xFF, 0x5A, 0xA5, 0x81, 0x7F};
    const test::RunResult result = test::run_system([] {
        kova_hal_bus_init_early();
        kova_hal_spi_config_init_early();
        kova_hal_spi_config_init();
        // Gives the trace a stretch of idle lines before the first transfer.
        kova_delay_ms(1);
        kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
        kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, sent.data(), sent.size(), 10);
        kova_hal_spi_release(&kova_hal_spi_bus_handle_back_display);
        kova_delay_ms(1);
    });
    ASSERT_TRUE(sim::trace::close(result.outcome.time_us * 1000, error)) << error;
    test::expect_finished(result);
    // With cpol=1 and cpha=1 the clock idles high and data is sampled on its rising edge; the bus
    // has to be configured to match.
    const std::string decoded =
        decode(vcd, "spi:clk=spi1_sck:mosi=spi1_mosi:cs=spi1_cs:cpol=1:cpha=1", "spi=mosi-data");
    EXPECT_EQ(bytes_after(decoded, "spi-1: "), sent) << decoded;
    std::remove(vcd.c_str());
}

// OCTOSPI1 drives the front display's chain on two lines, IO0 (SDI) and IO1 (LE), one bit pair per
// clock cycle from each byte's top pair down: read as SPI (DCLK clock, SDI and LE as the two data
// lines) every two bytes give one byte on each line.
TEST(SigrokInterop, SpiDecodesTheChainLinesOfOctospi1) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
    static const Bytes sdi = {0xA5, 0x3C, 0x0F, 0xF0, 0x01};
    static const Bytes le = {0x00, 0x01, 0x80, 0xFF, 0x7E};
    static Bytes sent;
    // The vector is static so that the captureless lambda can reach it, and must be emptied or a
    // repeated test would append to old data.
    sent.clear();
    for (size_t i = 0; i < sdi.size(); i++) {
        uint8_t pair[2] = {};
        for (int bit = 0; bit < 8; bit++) {
            // The shift runs 6, 4, 2, 0 within each output byte, and `bit / 4` picks the byte. LE
            // takes the upper bit of a pair and SDI the lower: SDI 0x0F with LE 0x80 becomes 0x80,
            // 0x55.
            const int shift = 2 * (3 - bit % 4);
            const int le_bit = (le[i] >> (7 - bit)) & 1, sdi_bit = (sdi[i] >> (7 - bit)) & 1;
            pair[bit / 4] |= uint8_t(le_bit << (shift + 1) | sdi_bit << shift);
        }
        sent.insert(sent.end(), pair, pair + 2);
    }
    const std::string vcd = temp_vcd("octospi");
    std::string error;
    ASSERT_TRUE(sim::trace::open(vcd, "octospi1_dclk,octospi1_sdi,octospi1_le", error)) << error;
    const test::RunResult result = test::run_system([] {
        kova_hal_bus_init_early();
        kova_hal_bus_enable(KovaHalBusOCTOSPI1);
        const KovaHalOctospiConfig config = {2, 31, 7, 2, false};
        kova_hal_octospi_configure(&config);
        kova_hal_octospi_io_manager_enable();
        kova_delay_ms(1);
        for (uint8_t byte : sent) kova_hal_octospi_write_data(byte);
        kova_delay_ms(1);
    });
    ASSERT_TRUE(sim::trace::close(result.outcome.time_us * 1000, error)) << error;
    test::expect_finished(result);
    // No chip select is given, so the decoder groups bits by eight from the first clock edge; one
    // stray clock cycle would shift all the bytes after it. "miso" merely serves as the second
    // data input.
    const std::string lines = "spi:clk=octospi1_dclk:mosi=octospi1_sdi:miso=octospi1_le:cpol=0:cpha=0";
    // The two lines are decoded in separate runs because both kinds of annotation carry the same
    // "spi-1: " prefix.
    const std::string on_sdi = decode(vcd, lines, "spi=mosi-data");
    const std::string on_le = decode(vcd, lines, "spi=miso-data");
    EXPECT_EQ(bytes_after(on_sdi, "spi-1: "), sdi) << on_sdi;
    EXPECT_EQ(bytes_after(on_le, "spi-1: "), le) << on_le;
    std::remove(vcd.c_str());
}

}  // namespace
