// The back display's SPI traffic in a --trace recording, decoded by sigrok's spi decoder, is the
// byte stream the SSD1320 driver sends: the initialisation table, the RAM clear, display on, a
// contrast command and a whole frame.
#include <drivers/ssd1320.h>

#include <core/thread.h>
#include <hal/init.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <ssd1320_model.h>
#include <system_run.h>
#include <trace/trace.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

std::vector<uint8_t> expected_stream(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> bytes;
    const uint8_t* table = display_init_table_ssd1320;
    // An entry is a count, a command byte and that many arguments. A count of 1 copies two bytes
    // and advances by three. The end mark is tested only where a count is due, so an argument of
    // the same value does not stop the loop.
    for (size_t i = 0; table[i] != SSD1320_TABLE_END;) {
        bytes.insert(bytes.end(), table + i + 1, table + i + 2 + table[i]);
        i += table[i] + 2u;
    }
    // These six bytes go out ahead of both the zero fill and the frame.
    const std::vector<uint8_t> window = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    bytes.insert(bytes.end(), window.begin(), window.end());
    bytes.insert(bytes.end(), SSD1320_FRAME_SIZE, 0);
    bytes.push_back(0xAF);
    // The second byte must equal the contrast that the test passes to the driver.
    bytes.insert(bytes.end(), {0x81, 0x40});
    bytes.insert(bytes.end(), window.begin(), window.end());
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

TEST(BackDisplaySpiInterop, SigrokDecodesTheDriversBytes) {
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli not installed";
    const std::string vcd = (std::filesystem::temp_directory_path() / "orvanta-back-display-spi.vcd").string();
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE);
    // Since 256 * 37 is a multiple of 256, the product alone would repeat every 256 bytes; adding
    // `i >> 8` makes byte 256 differ from byte 0 (1 against 0), so a lost or doubled block shows.
    for (size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i * 37 + (i >> 8));

    board::configure({});
    oled::Ssd1320Model panel;
    panel.attach();
    std::string error;
    ASSERT_TRUE(sim::trace::open(vcd, "spi1_sck,spi1_mosi,spi1_cs", error)) << error;
    uint64_t end_us = 0;
    auto result = test::run_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        ssd1320_init();
        ssd1320_set_contrast(0x40);
        ssd1320_draw(frame.data());
        kova_delay_ms(1);
        // Taken inside the run, after 1 ms of idle time, so the trace extends past the last clock
        // edge.
        end_us = sim::now_us();
    });
    test::expect_finished(result);
    ASSERT_TRUE(sim::trace::close(end_us * 1000, error)) << error;
    panel.detach();
    EXPECT_EQ(panel.warnings(), 0u);

    const std::string command = "sigrok-cli -I vcd -i " + vcd +
                                " -P spi:clk=spi1_sck:mosi=spi1_mosi:cs=spi1_cs:cpol=1:cpha=1 -A spi=mosi-data 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<uint8_t> decoded;
    char line[256];
    while (fgets(line, sizeof(line), pipe)) {
        unsigned value = 0;
        // Lines without the decoder's prefix, such as messages from standard error, are skipped.
        if (std::sscanf(line, "spi-1: %x", &value) == 1) decoded.push_back(uint8_t(value));
    }
    pclose(pipe);
    std::filesystem::remove(vcd);
    const std::vector<uint8_t> expected = expected_stream(frame);
    // Comparing sizes first turns a truncated decode into a short message.
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_EQ(decoded, expected);
}

}  // namespace
