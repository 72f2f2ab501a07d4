/*
 * Tests the exception name lookup and the table of interrupt handlers. Handlers record what they
 * observe in one shared variable, which a test clears before the run and reads afterwards.
 * Installing and raising happen inside a simulated system, and an interrupt is raised from a
 * scheduled event while the test thread sleeps. The remaining tests cover double installs, invalid
 * arguments and sources that have no handler.
 */
#include "hal_fixture.h"

#include <hal/cortex.h>
#include <hal/interrupt.h>

#include <core/thread.h>

#include <cstring>

namespace {

using InterruptTest = hal_test::BoardTest;

TEST(InterruptNameTest, ExceptionAndLineNames) {
    struct Case {
        uint8_t number;
        const char* name;
    };
    const Case cases[] = {
        {0, nullptr},
        {1, nullptr},
        {2, "NMI"},
        {3, "HardFault"},
        {4, "MemMgmt"},
        {5, "BusFault"},
        {6, "UsageFault"},
        {7, nullptr},
        {10, nullptr},
        {11, "SVC"},
        {12, "DebugMon"},
        {13, nullptr},
        {14, "PendSV"},
        {15, "SysTick"},
        {16, "WWDG"},
        {16 + 9, "RCC"},
        {16 + 29, "GPDMA1_CH0"},
        {16 + 61, "USART1"},
        {78, "USART2"},
        {79, nullptr},
        {16 + 110, nullptr},
        {255, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = kova_hal_interrupt_get_name(c.number);
        if (c.name) {
            ASSERT_NE(name, nullptr) << int(c.number);
            EXPECT_STREQ(name, c.name) << int(c.number);
        } else {
            EXPECT_EQ(name, nullptr) << int(c.number);
        }
    }
    // From the first interrupt line up to 78 the names must have no gaps; 79 is already unnamed.
    for (int n = 16; n <= 78; n++) EXPECT_NE(kova_hal_interrupt_get_name(uint8_t(n)), nullptr) << n;
}

struct Seen {
    int calls = 0;
    void* context = nullptr;
    uint32_t exception = 0;
    bool in_interrupt = false;
    int handler = 0;
};
// Global because a handler receives nothing but its context pointer, and that pointer is itself
// one of the values under test. Results of an earlier run stay here until a test resets it.
Seen seen;

// The number makes each instance a distinct function, so a test can tell which of two installed
// handlers ran.
template <int N>
void handler(void* context) {
    seen.calls++;
    seen.context = context;
    seen.exception = kova_hal_cortex_exception_number();
    seen.in_interrupt = kova_kernel_is_irq_or_masked();
    seen.handler = N;
}

// Must be called inside a run. The event copies id, as it fires after this line has returned, and
// the delay gives it time to run before the caller goes on.
void raise_now(KovaHalInterruptId id) {
    sim::schedule_in(0, [id] { board::raise_interrupt(id); });
    kova_delay_ms(1);
}

TEST_F(InterruptTest, SourcesDispatchWithTheirExceptionNumber) {
    struct Case {
        KovaHalInterruptId id;
        uint32_t exception;
    };
    const Case cases[] = {
        {KovaHalInterruptIdSdMmc1, 16 + 78},
        {KovaHalInterruptIdGPDMA1Channel0, 16 + 29},
        {KovaHalInterruptIdGPDMA1Channel8, 16 + 80},
        {KovaHalInterruptIdLPDMA1Channel3, 16 + 117},
        {KovaHalInterruptIdUsart2, 16 + 62},
        {KovaHalInterruptIdUsart6, 16 + 126},
        {KovaHalInterruptIdRcc, 16 + 9},
        {KovaHalInterruptIdLPTIM4, 16 + 110},
        {KovaHalInterruptIdUCPD1, 16 + 106},
        {KovaHalInterruptIdUSBHS, 16 + 73},
    };
    for (const Case& c : cases) {
        seen = {};
        // Starts at a nonzero value, so the 0 expected later proves that the number was read in
        // the thread after the interrupt.
        uint32_t exception_after = 1;
        int context = 0;
        auto result = test::run_in_system([&] {
            kova_hal_interrupt_set_isr(c.id, handler<1>, &context);
            raise_now(c.id);
            exception_after = kova_hal_cortex_exception_number();
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        EXPECT_EQ(seen.calls, 1) << c.id;
        EXPECT_EQ(seen.context, &context) << c.id;
        EXPECT_EQ(seen.exception, c.exception) << c.id;
        EXPECT_TRUE(seen.in_interrupt) << c.id;
        EXPECT_EQ(exception_after, 0u) << c.id;
    }
}

TEST_F(InterruptTest, SecondHandlerIsFatalButRemoveAndReinstallWorks) {
    // Installing over an existing handler is refused, even for the same source with a null
    // context. Passing a null handler removes the entry, and only then may another be installed.
    auto twice = test::run_in_system([] {
        kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart1, handler<1>, nullptr);
        kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart1, handler<2>, nullptr);
    });
    EXPECT_TRUE(test::crashed_with(twice, "kova_check failed")) << twice.outcome.message;

    seen = {};
    auto reinstall = test::run_in_system([] {
        kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart1, handler<1>, nullptr);
        kova_hal_interrupt_set_isr(KovaHalInterruptIdUsart1, nullptr, nullptr);
        kova_hal_interrupt_set_isr_ex(KovaHalInterruptIdUsart1, KovaHalInterruptPriorityHigh, handler<2>,
                                      nullptr);
        raise_now(KovaHalInterruptIdUsart1);
    });
    EXPECT_EQ(reinstall.outcome.kind, sim::OutcomeKind::Finished) << reinstall.outcome.message;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.handler, 2);
}

TEST_F(InterruptTest, TableStartsEmptyInEveryRun) {
    test::run_in_system([] { kova_hal_interrupt_set_isr(KovaHalInterruptIdUart4, handler<1>, nullptr); });
    // A handler left over from the first run would make this install a second one, which is fatal.
    auto next =
        test::run_in_system([] { kova_hal_interrupt_set_isr(KovaHalInterruptIdUart4, handler<1>, nullptr); });
    EXPECT_EQ(next.outcome.kind, sim::OutcomeKind::Finished) << next.outcome.message;
}

TEST_F(InterruptTest, InvalidInstallIsFatal) {
    struct Case {
        int index;
        int priority;
    };
    // The first row has a bad source and the next three a bad priority. KamiSama is valid although
    // Highest + 1 is not, so it cannot be the value right after Highest. The two GPU2D sources are
    // refused even at normal priority.
    const Case cases[] = {
        {KovaHalInterruptIdMax, KovaHalInterruptPriorityNormal},
        {KovaHalInterruptIdUsart1, KovaHalInterruptPriorityLowest - 1},
        {KovaHalInterruptIdUsart1, KovaHalInterruptPriorityHighest + 1},
        {KovaHalInterruptIdUsart1, KovaHalInterruptPriorityKamiSama + 1},
        {KovaHalInterruptIdGPU2D, KovaHalInterruptPriorityNormal},
        {KovaHalInterruptIdGPU2DError, KovaHalInterruptPriorityNormal},
    };
    for (const Case& c : cases) {
        auto result = test::run_in_system([&] {
            kova_hal_interrupt_set_isr_ex(static_cast<KovaHalInterruptId>(c.index),
                                          static_cast<KovaHalInterruptPriority>(c.priority), handler<1>,
                                          nullptr);
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.index << " " << c.priority;
    }
    // The same source can be installed in both rounds because each run begins with an empty table.
    for (auto priority : {KovaHalInterruptPriorityLowest, KovaHalInterruptPriorityKamiSama}) {
        auto result = test::run_in_system(
            [&] { kova_hal_interrupt_set_isr_ex(KovaHalInterruptIdUsart3, priority, handler<1>, nullptr); });
        EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << priority;
    }
}

TEST_F(InterruptTest, SourceWithoutHandlerIsFatalInItsInterrupt) {
    auto result = test::run_in_system([] { raise_now(KovaHalInterruptIdUsart2); });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    // The crash line names the interrupt, which shows that the check failed in interrupt context
    // and not in the thread that raised it.
    EXPECT_NE(result.console.find("[CRASH][ISR USART2] kova_check failed"), std::string::npos)
        << result.console;
}

}  // namespace
