/*
 * Checks the log console from two sides: a bad port or speed given to the logging set-up must end
 * the run in a failed check, and early plus normal start-up must print their "Init OK" lines in a
 * fixed order.
 */
#include "hal_fixture.h"

#include <hal/init.h>
#include <hal/serial_control.h>

#include <core/log.h>

namespace {

using ConsoleTest = hal_test::BoardTest;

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
    // Each search begins where the previous tag was found, so a module that logs ahead of its turn
    // is not found and its tag is reported.
    for (const char* tag : {"KovaHalOs", "KovaHalNvm", "KovaHalRtc", "KovaHalInterrupt"}) {
        const size_t found = result.console.find(hal_test::info_line(tag, "Init OK"), position);
        ASSERT_NE(found, std::string::npos) << tag << " in\n" << result.console;
        position = found;
    }
}

}  // namespace
