/*
 * Runs failing code inside the simulated system and compares both the recorded outcome and the
 * printed crash report with what is expected. Cases that need a thread go through
 * test::run_in_system, which hands back the outcome and the console text; the cases before the
 * scheduler call sim::run directly. registers_text and kTail supply the fixed parts of the report,
 * so the tests add only the header and the varying numbers. The Critical tests use the same runs
 * to check when interrupts are held off and what the enter call records.
 */
#include <core/kova.h>
#include <gtest/gtest.h>
#include <hal/interrupt.h>
#include <hal_host/board.h>
#include <system_run.h>

#include <functional>
#include <regex>
#include <string>

#undef NDEBUG
#include <cassert>

namespace {

// Gives r0 to r11 and then lr, all zero. Each entry begins with its own line break and the text
// ends without one, so the next expected line can be appended directly.
std::string registers_text() {
    std::string text;
    for(int i = 0; i < 12; i++) text += "\r\n\tr" + std::to_string(i) + " : 0";
    return text + "\r\n\tlr : 0";
}

const std::string kTail =
    "No additional crash handler defined.\r\n"
    "\r\nSystem halted. Connect debugger for more info\r\n"
    "\033[0m\r\n";

TEST(Crash, ReportInAThread) {
    size_t free_bytes = 0, watermark = 0;
    const auto result = test::run_in_system([&] {
        // Logged first to show that earlier output still reaches the console ahead of the report.
        KOVA_LOG_I("Before", "line");
        // Both heap figures are read right before the failure because the report must print the
        // same numbers; an allocation between here and the check would make them differ.
        free_bytes = xPortGetFreeHeapSize();
        watermark = xPortGetMinimumEverFreeHeapSize();
        kova_check(false);
    });
    ASSERT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;

    const std::string report = "\r\n\033[0;31m[CRASH][Test] kova_check failed" + registers_text() +
                               "\r\n\tstack watermark: ";
    const size_t at = result.console.find(report);
    ASSERT_NE(at, std::string::npos) << result.console;
    // rfind with a position searches backwards from the report, so a log line printed after it
    // would not count.
    EXPECT_NE(result.console.rfind("[Before] \033[0mline\r\n", at), std::string::npos);

    const std::string rest = result.console.substr(at + report.size());
    std::smatch match;
    // The stack watermark may be any number, so only digits are required. [^] also matches line
    // breaks, which a dot would not, and the group captures everything after the number for the
    // exact comparison below.
    ASSERT_TRUE(std::regex_match(rest, match, std::regex("[0-9]+(\r\n[^]*)"))) << rest;
    EXPECT_EQ(match[1].str(), "\r\n\t     heap total: 2097152"
                              "\r\n\t      heap free: " + std::to_string(free_bytes) +
                              "\r\n\t heap watermark: " + std::to_string(watermark) + "\r\n\n" + kTail);
}

// Each row fails in a run of its own, and its message must appear both in the outcome and directly
// before the register dump. A null message is replaced by "Fatal Error".
TEST(Crash, CodesAndMessages) {
    struct Case {
        std::function<void()> fail;
        const char* message;
    };
    const Case cases[] = {
        {[] { kova_assert(1 + 1 == 3); }, "kova_assert failed"},
        {[] { kova_crash(nullptr); }, "Fatal Error"},
        {[] { kova_crash("Something specific"); }, "Something specific"},
        {[] { kern_assert_failed(); }, "FreeRTOS Assert"},
        {[] {
             // Marks the assertion as raised by system code, so it ends in a crash report carrying
             // the expression text. Without the scope it would count as host code, as in
             // HostAssertionAborts.
             sim::SystemScope system;
             assert(1 + 1 == 3);
         },
         "1 + 1 == 3"},
    };
    for(const Case& c : cases) {
        const auto result = test::run_in_system(c.fail);
        EXPECT_TRUE(test::crashed_with(result, c.message)) << result.outcome.message;
        EXPECT_NE(result.console.find(std::string("[CRASH][Test] ") + c.message + "\r\n\tr0 : 0"),
                  std::string::npos)
            << result.console;
    }
}

// Host code keeps the library's own assertion report and abort.
TEST(CrashDeathTest, HostAssertionAborts) {
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, so the plus sign is escaped to match literally.
    EXPECT_DEATH(assert(2 + 2 == 5), "Assertion `2 \\+ 2 == 5' failed");
}

TEST(Crash, InAnInterruptNamesTheSourceAndOmitsTheStackWatermark) {
    const auto result = test::run_in_system([] {
        kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart1, [](void*) { kova_check(false); }, nullptr);
        // The interrupt is raised after 100 microseconds, while the thread is still inside its 1
        // ms delay, so the check fails in interrupt context.
        sim::schedule_in(100, [] { board::raise_interrupt(KovaHalInterruptIdUsart1); });
        kova_delay_ms(1);
    });
    ASSERT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    // Accepts whatever source name stands between "ISR " and the closing bracket.
    EXPECT_TRUE(std::regex_search(result.console, std::regex(R"(\[CRASH\]\[ISR [^\]]+\] kova_check failed)")))
        << result.console;
    EXPECT_EQ(result.console.find("stack watermark"), std::string::npos);
    EXPECT_NE(result.console.find("\r\n\t heap watermark: "), std::string::npos);
    EXPECT_TRUE(result.console.ends_with(kTail));
}

// Log sink that collects output in the std::string passed as context. The string belongs to the
// test, so it grows under HostScope.
void append_to(const uint8_t* data, size_t size, void* context) {
    sim::HostScope host;
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

TEST(Crash, BeforeTheSchedulerIsInMainWithAStackWatermark) {
    std::string console;
    // kova_run is not called, so no thread exists and the report names main. The sink is added
    // before the crash, otherwise the string would stay empty.
    const sim::Outcome outcome = sim::run([&] {
        memmgr_reset();
        kova_init();
        kova_log_add_handler({append_to, &console});
        kova_crash("early");
    });
    EXPECT_EQ(outcome.kind, sim::OutcomeKind::Crash);
    EXPECT_EQ(outcome.message, "early");
    EXPECT_NE(console.find("\r\n\033[0;31m[CRASH][main] early" + registers_text() + "\r\n\tstack watermark: "),
              std::string::npos)
        << console;
    EXPECT_TRUE(console.ends_with(kTail));
}

// Crashes only when a whole piece of output equals "boom"; other text passes through without
// effect.
void crash_on_boom(const uint8_t* data, size_t size, void*) {
    sim::SystemScope system;
    kova_check(std::string_view(reinterpret_cast<const char*>(data), size) != "boom");
}

TEST(Crash, InsideALogSinkTheReportIsLostButTheRunStops) {
    const auto result = test::run_in_system([] {
        kova_log_add_handler({crash_on_boom, nullptr});
        kova_log_puts("before;");
        kova_log_puts("boom");
        kova_log_puts("never");
    });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    // Neither "boom" nor the report reaches the console, and the third puts is not executed; the
    // crash is visible only in the outcome.
    EXPECT_EQ(result.console, "before;");
}

TEST(Critical, HoldsInterruptsOffAndNests) {
    bool served = false;
    __KovaCriticalInfo outer{}, inner{};
    // Start as true so that the checks for false pass only if the run really stored a value.
    bool served_in_outer = true, served_in_inner = true, served_after_inner = true;
    const auto result = test::run_in_system([&] {
        // Due after 10 microseconds, so it is already pending at the end of the first 20
        // microsecond wait and must stay so through all three waits.
        sim::schedule_in(10, [&] { served = true; });
        outer = __kova_critical_enter();
        sim::busy_wait_us(20);
        served_in_outer = served;
        inner = __kova_critical_enter();
        sim::busy_wait_us(20);
        served_in_inner = served;
        // Each exit takes the info from its own enter, innermost first. This one must leave
        // interrupts masked, because they were masked when the inner section began.
        __kova_critical_exit(inner);
        sim::busy_wait_us(20);
        served_after_inner = served;
        __kova_critical_exit(outer);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_FALSE(outer.from_isr);
    EXPECT_TRUE(outer.kernel_running);
    EXPECT_TRUE(inner.from_isr);  // interrupts were already masked
    EXPECT_FALSE(served_in_outer);
    EXPECT_FALSE(served_in_inner);
    EXPECT_FALSE(served_after_inner);
    EXPECT_TRUE(served);
}

TEST(Critical, BeforeTheSchedulerMasksAllInterrupts) {
    __KovaCriticalInfo info{};
    // masked_after starts as true, so the test passes only if the exit really unmasks.
    bool masked_inside = false, masked_after = true;
    const sim::Outcome outcome = sim::run([&] {
        info = __kova_critical_enter();
        masked_inside = kern_interrupts_masked();
        __kova_critical_exit(info);
        masked_after = kern_interrupts_masked();
        sim::end_run(sim::OutcomeKind::Finished);
    });
    EXPECT_EQ(outcome.kind, sim::OutcomeKind::Finished) << outcome.message;
    EXPECT_FALSE(info.from_isr);
    EXPECT_FALSE(info.kernel_running);
    EXPECT_TRUE(masked_inside);
    EXPECT_FALSE(masked_after);
}

}  // namespace
