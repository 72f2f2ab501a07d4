#include "hal_fixture.h"

#include <hal/init.h>
#include <hal/serial_control.h>

#include <core/log.h>

namespace {

using ConsoleTest = hal_test::BoardTest;

TEST_F(ConsoleTest, LogReachesTheConsoleOnlyOnUsart6) {
    std::string console;
    board::console_sink = [&](const uint8_t* data, size_t size) {
        console.append(reinterpret_cast<const char*>(data), size);
    };
    auto result = test::run_in_system([] {
        KOVA_LOG_I("Test", "before");
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 230400);  // once only
        KOVA_LOG_I("Test", "on console");
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart1, 115200);
        KOVA_LOG_I("Test", "on usart1");
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdUsart6, 4000000);
        KOVA_LOG_I("Test", "back");
        kova_hal_serial_control_set_logging_config(KovaHalSerialIdMax, 9600);
        KOVA_LOG_I("Test", "detached");
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(console,
              "0 " + hal_test::info_line("Test", "on console") + "0 " + hal_test::info_line("Test", "back"));
}

TEST_F(ConsoleTest, InvalidLogPortOrSpeedIsFatal) {
    struct Case {
        int id;
        uint32_t baud;
    };
    for (const Case& c : {Case{KovaHalSerialIdUsart6, 9599}, Case{KovaHalSerialIdUsart6, 4000001},
                          Case{KovaHalSerialIdMax + 1, 230400}, Case{KovaHalSerialIdMax, 0}}) {
        auto result = test::run_in_system(
            [&] { kova_hal_serial_control_set_logging_config(static_cast<KovaHalSerialId>(c.id), c.baud); });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.id << " " << c.baud;
    }
}

TEST_F(ConsoleTest, StartUpLogsItsStepsInOrder) {
    auto result = test::run_in_system([] {
        kova_hal_init_early();
        kova_hal_init();
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    size_t position = 0;
    for (const char* tag : {"KovaHalOs", "KovaHalNvm", "KovaHalRtc", "KovaHalInterrupt"}) {
        const size_t found = result.console.find(hal_test::info_line(tag, "Init OK"), position);
        ASSERT_NE(found, std::string::npos) << tag << " in\n" << result.console;
        position = found;
    }
}

}  // namespace
