/*
 * Feeds made-up fault status and address values into the simulated fault entry and compares the
 * console text that follows. One table drives it: each row runs in its own system, must crash with
 * the row's message, and must print the decoded report directly before the crash line.
 */
#include "hal_fixture.h"

namespace {

using FaultTest = hal_test::BoardTest;
namespace cfsr = board::cfsr;

TEST_F(FaultTest, ReportThenCrashInTheFaultHandler) {
    struct Case {
        board::Fault fault;
        uint32_t status;
        uint32_t address;
        const char* report;
        const char* place;
        const char* message;
    };
    // Causes are printed in a fixed order, starting with lazy stacking where that bit is set. The
    // address line needs the matching valid bit, so the third row prints none although it passes
    // 0x1234. Address 0 adds the NULL hint, while 0x10 gives the address alone. A stacking error
    // with a valid address adds the stack overflow hint instead.
    const Case cases[] = {
        {board::Fault::MemManage, cfsr::kDAccViol | cfsr::kMmarValid, 0,
         "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x0\r\n -- NULL pointer dereference"
         "\x1b[0m\r\n",
         "MemMgmt", "MemManage"},
        {board::Fault::MemManage, cfsr::kMStkErr | cfsr::kMmarValid, 0x20001ff0,
         "\r\n\x1b[0;31mMem fault:\r\n - stacking for exception entry\r\n -- at 0x20001ff0\r\n"
         " -- MPU fault, possibly stack overflow\x1b[0m\r\n",
         "MemMgmt", "MemManage"},
        {board::Fault::MemManage,
         cfsr::kIAccViol | cfsr::kDAccViol | cfsr::kMUnstkErr | cfsr::kMStkErr | cfsr::kMLspErr, 0x1234,
         "\r\n\x1b[0;31mMem fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception "
         "entry\r\n"
         " - unstacking for exception return\r\n - data access violation\r\n - instruction access "
         "violation\r\n"
         "\x1b[0m\r\n",
         "MemMgmt", "MemManage"},
        {board::Fault::Bus, cfsr::kPreciseErr | cfsr::kBfarValid, 0,
         "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x0\r\n -- NULL pointer dereference"
         "\x1b[0m\r\n",
         "BusFault", "BusFault"},
        {board::Fault::Bus,
         cfsr::kIBusErr | cfsr::kPreciseErr | cfsr::kImpreciseErr | cfsr::kUnstkErr | cfsr::kStkErr |
             cfsr::kLspErr | cfsr::kBfarValid,
         0x10,
         "\r\n\x1b[0;31mBus fault:\r\n - lazy stacking for exception entry\r\n - stacking for exception "
         "entry\r\n"
         " - unstacking for exception return\r\n - imprecise data access\r\n - precise data access\r\n"
         " - instruction\r\n -- at 0x10\r\n\x1b[0m\r\n",
         "BusFault", "BusFault"},
        {board::Fault::Usage,
         cfsr::kUndefInstr | cfsr::kInvState | cfsr::kInvPc | cfsr::kNoCp | cfsr::kStkOf | cfsr::kUnaligned |
             cfsr::kDivByZero,
         0,
         "\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\n - unaligned access\r\n - stack overflow\r\n"
         " - no coprocessor\r\n - invalid PC\r\n - invalid state\r\n - undefined instruction\r\n\x1b[0m",
         "UsageFault", "UsageFault"},
        {board::Fault::Hard, 0, 0, "", "HardFault", "HardFault"},
        {board::Fault::Fpu, 0, 0, "", "111", "FpuFault"},
    };
    for (const Case& c : cases) {
        auto result = test::run_in_system([&] { board::simulate_fault(c.fault, c.status, c.address); });
        EXPECT_TRUE(test::crashed_with(result, c.message)) << c.message << ": " << result.outcome.message;
        // Report and crash line are joined into one string, so extra output between them fails the
        // search. The Hard and Fpu rows have an empty report, so for them only the crash line is
        // matched. The Fpu row expects a bare number where the other rows have a handler name.
        const std::string expected =
            std::string(c.report) + "\r\n\x1b[0;31m[CRASH][ISR " + c.place + "] " + c.message + "\r\n";
        // The search accepts other output around the expected text. Both strings are printed
        // escaped on failure, because they differ mostly in control characters and line ends.
        EXPECT_NE(result.console.find(expected), std::string::npos)
            << "expected:\n"
            << ::testing::PrintToString(expected) << "\nconsole:\n"
            << ::testing::PrintToString(result.console);
    }
}

}  // namespace
