/*
 * Drives the waveform writer through a short simulated run and compares the dump it leaves on
 * disk. Signals are declared before and during the run, and changes are queued out of time order.
 * The text is read back after close(), which is what puts the final file together. The writer is
 * global state shared by the tests, so each one ends with tracing off.
 */
#include <trace/trace.h>

#include <system_run.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TraceTest, DumpHasDeclaredSignalsAndSortedChanges) {
    const std::string path = ::testing::TempDir() + "trace_" + std::to_string(getpid()) + ".vcd";
    std::string error;
    EXPECT_FALSE(sim::trace::enabled());
    EXPECT_EQ(sim::trace::signal("a"), -1);
    ASSERT_TRUE(sim::trace::open(path, "a,bus,late", error)) << error;
    const int a = sim::trace::signal("a", 1, 1);
    const int bus = sim::trace::signal("bus", 8);
    EXPECT_EQ(sim::trace::signal("a"), a);
    EXPECT_EQ(sim::trace::signal("filtered"), -1);
    const sim::Outcome outcome = sim::run([&] {
        sim::busy_wait_us(5);
        // Queued first but due last: the dump must show it at 9000, after the changes at 5000 and
        // 7000.
        sim::trace::change_at(a, 1, 9000);  // ahead of the current time
        sim::trace::change(a, 0);           // at 5 us
        sim::trace::change(bus, 0xA5);
        // Though declared at 5 us, it must still appear in the header and in the values at time 0.
        const int late = sim::trace::signal("late");  // declared during the run
        sim::trace::change_at(late, 1, 7000);
        sim::end_run(sim::OutcomeKind::Finished);
    });
    ASSERT_EQ(outcome.kind, sim::OutcomeKind::Finished);
    ASSERT_TRUE(sim::trace::close(10000, error)) << error;
    EXPECT_FALSE(sim::trace::enabled());

    const std::string vcd = read_file(path);
    EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 ! a $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 8 \" bus $end"), std::string::npos);
    EXPECT_NE(vcd.find("$var wire 1 # late $end"), std::string::npos);
    EXPECT_EQ(vcd.find("filtered"), std::string::npos);
    const std::string body = vcd.substr(vcd.find("$dumpvars"));
    // The two changes at 5000 share one time stamp, in call order.
    EXPECT_EQ(body, "$dumpvars\n1!\nb0 \"\n0#\n$end\n#5000\n0!\nb10100101 \"\n#7000\n1#\n#9000\n1!\n#10000\n");
    std::remove(path.c_str());
}

TEST(TraceTest, UnwritablePathIsRefused) {
    std::string error;
    EXPECT_FALSE(sim::trace::open("/nonexistent-dir/x.vcd", "", error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
    EXPECT_FALSE(sim::trace::enabled());
}

}  // namespace
