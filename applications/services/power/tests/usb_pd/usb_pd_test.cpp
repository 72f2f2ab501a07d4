// The sink against the USB-C source model, in-process.
#include "usb_pd_harness.h"

#include "usb_pd.h"

#include "core/record.h"

#include <system_run.h>

#include <gtest/gtest.h>

using namespace usbpd_test;
using usbc::Pdo;
using usbc::SourceConfig;

namespace {

// Faults are written as "reject@2" or "hard-reset@1-3". A text that does not parse fails the test
// without stopping it.
SourceConfig source(std::vector<Pdo> pdos, std::vector<std::string> faults = {}, int revision = 3) {
    SourceConfig c;
    c.pdos = std::move(pdos);
    c.revision = revision;
    for (const std::string& f : faults) {
        usbc::Fault fault;
        std::string error;
        EXPECT_TRUE(SourceConfig::parse_fault(f, fault, error)) << error;
        c.faults.push_back(fault);
    }
    return c;
}

// Text for failed assertions: the reports as mV/mA, such as 9000/2000, then the violations and the
// console.
std::string show(const SinkRun& r) {
    std::string s = "reports:";
    for (const Report& p : r.reports) s += " " + std::to_string(p.mv) + "/" + std::to_string(p.ma);
    s += "\nviolations:";
    for (const std::string& v : r.violations) s += "\n  " + v;
    return s + "\n" + r.console;
}

}  // namespace

// Three reports are due: the Type-C current at attachment, the 5 V contract, and the 9 V contract
// the harness asks for. The PPS offer covers 9 V at a higher current too, yet the fixed one must
// win, as pd_send_request looks at PPS offers only when no fixed one fits.
TEST(UsbPdSink, NegotiatesFiveVoltsThenPrefersFixedNineVolts) {
    SinkRun r;
    r.timeline = {plug(0, source({Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000), Pdo::pps(3300, 11000, 3000)}))};
    run(r);
    ASSERT_EQ(r.crash, "") << show(r);
    EXPECT_TRUE(r.violations.empty()) << show(r);
    ASSERT_EQ(r.reports.size(), 3u) << show(r);
    EXPECT_EQ(r.reports[0].mv, 5000u);  // attached: Type-C current
    EXPECT_EQ(r.reports[0].ma, 3000u);
    EXPECT_EQ(r.reports[1].mv, 5000u);
    EXPECT_EQ(r.reports[1].ma, 3000u);
    EXPECT_EQ(r.reports[2].mv, 9000u);
    EXPECT_EQ(r.reports[2].ma, 2000u);
    ASSERT_EQ(r.requests.size(), 2u);
    // Position 1, then 3000 mA / 10 = 300 as both operating and maximum current: 0x1304B12C.
    EXPECT_EQ(r.requests[0], (1u << 28) | (3u << 24) | (300u << 10) | 300u);
    EXPECT_EQ(r.requests[1], (2u << 28) | (3u << 24) | (200u << 10) | 200u);
    EXPECT_NE(r.console.find("Request fixed cap 2"), std::string::npos);
}

// Without a fixed 9 V offer the request goes to the PPS object. Each renewal ends in a PS_RDY of
// its own, which the sink must use up silently: the reports stay at three while requests and
// contracts go on to five.
TEST(UsbPdSink, PpsContractIsRenewedEveryTenSecondsWithoutReports) {
    SinkRun r;
    r.end_us = 40'000'000;
    r.timeline = {plug(0, source({Pdo::fixed(5000, 3000), Pdo::pps(3300, 11000, 3000)}))};
    run(r);
    ASSERT_EQ(r.crash, "") << show(r);
    EXPECT_TRUE(r.violations.empty()) << show(r);
    ASSERT_EQ(r.reports.size(), 3u) << show(r);
    EXPECT_EQ(r.reports[2].mv, 9000u);
    EXPECT_EQ(r.reports[2].ma, 3000u);
    // 5 V, 9 V, then a renewal every 10 s: at about 11, 21, 31 s.
    ASSERT_EQ(r.requests.size(), 5u) << show(r);
    // Position 2, 9000 / 20 = 450 in the voltage field and 3000 / 50 = 60 in the current field:
    // 0x2303843C.
    const uint32_t pps = (2u << 28) | (3u << 24) | ((9000u / 20) << 9) | (3000u / 50);
    // Starts at 1 because request 0 is the fixed 5 V one.
    for (size_t i = 1; i < r.requests.size(); i++) EXPECT_EQ(r.requests[i], pps) << i;
    EXPECT_EQ(r.contracts.size(), 5u);
    EXPECT_EQ(count(r.console, "Request PPS cap 2"), 4u);
}

TEST(UsbPdSink, CapabilitiesAreCappedAndKeepTheirPositions) {
    // 5 V at 5 A is taken as 3 A; the battery object takes no entry but keeps position 2 taken.
    SinkRun r;
    r.timeline = {plug(0, source({Pdo::fixed(5000, 5000), Pdo::battery(5000, 12000, 30000), Pdo::variable(5000, 12000, 2000),
                                  Pdo::fixed(9000, 2000)}))};
    run(r);
    ASSERT_EQ(r.crash, "") << show(r);
    EXPECT_TRUE(r.violations.empty()) << show(r);
    ASSERT_EQ(r.requests.size(), 2u) << show(r);
    EXPECT_EQ(r.requests[0], (1u << 28) | (3u << 24) | (300u << 10) | 300u);
    // The 9 V object is the second entry the sink keeps, but the request must name its place in
    // the source's message, 4.
    EXPECT_EQ(r.requests[1], (4u << 28) | (3u << 24) | (200u << 10) | 200u);
    ASSERT_EQ(r.reports.size(), 3u);
    EXPECT_EQ(r.reports[1].ma, 3000u);
}

// The third hard reset makes the sink give up negotiating and turn its receiver off. The first
// plug gets there; after the replug two resets are within the limit, and the negotiation goes
// through to 9 V.
TEST(UsbPdSink, ThreeHardResetsFallBackToTypeCCurrentAndALineChangeStartsCountingAgain) {
    SinkRun r;
    r.end_us = 20'000'000;
    r.timeline = {plug(0, source({Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000)}, {"hard-reset@1-3"}), usbc::Attach::Cc1,
                       1500),
                  unplug(10'000'000),
                  plug(11'000'000, source({Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000)}, {"hard-reset@1-2"}),
                       usbc::Attach::Cc2, 3000)};
    run(r);
    ASSERT_EQ(r.crash, "") << show(r);
    EXPECT_TRUE(r.violations.empty()) << show(r);
    // Three resets on the first plug and two on the second.
    EXPECT_EQ(count(r.console, "HRST"), 5u) << show(r);
    EXPECT_EQ(count(r.console, "Fallback to passive mode"), 1u);
    // Attached at 1.5 A, fallen back to 1.5 A; unplugged; on CC2 at 3 A: 5 V and 9 V after two resets.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const Report& p : r.reports) seen.emplace_back(p.mv, p.ma);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{5000, 1500}, {5000, 1500}, {5000, 500},
                                                             {5000, 3000}, {5000, 3000}, {9000, 2000}};
    EXPECT_EQ(seen, want) << show(r);
    EXPECT_NE(r.console.find("CC change line:2 level:3"), std::string::npos);
}

// With a voltage on both lines the sink picks neither: it reports the default 500 mA once, sends
// no hard reset and leaves its receiver off.
TEST(UsbPdSink, BothCcLinesIsNoAttachment) {
    SinkRun r;
    r.timeline = {plug(0, source({Pdo::fixed(5000, 3000)}), usbc::Attach::Both)};
    run(r);
    ASSERT_EQ(r.crash, "") << show(r);
    EXPECT_TRUE(r.violations.empty()) << show(r);
    ASSERT_EQ(r.reports.size(), 1u) << show(r);
    EXPECT_EQ(r.reports[0].mv, 5000u);
    EXPECT_EQ(r.reports[0].ma, 500u);
    EXPECT_TRUE(r.requests.empty());
    EXPECT_TRUE(r.sink_messages.empty());
}

// Misbehaving or unusual sources: what the sink answers and logs, and what the source saw.
struct OddSource {
    const char* name;
    // In the form source() parses; empty for a source that behaves.
    std::vector<std::string> faults;
    int revision;
    std::vector<unsigned> sink_messages;  // control types, data types | 0x100
    const char* log;                      // a warning the sink must log ("" none)
    size_t reports;                       // 3: the 9 V contract was reached
    // Complaints expected from the source model, compared exactly and in order.
    std::vector<std::string> violations;
};

class UsbPdOddSource : public testing::TestWithParam<OddSource> {};

// One run for each row of the table below. The sink's messages are compared as a whole list, so an
// extra or repeated answer fails as well as a missing one.
TEST_P(UsbPdOddSource, SinkAnswersAsItMustAndKeepsWorking) {
    const OddSource& c = GetParam();
    SinkRun r;
    r.end_us = 6'000'000;
    // Plugged in after power-up: the source's first capabilities come after the sink has started.
    r.timeline = {plug(1000, source({Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000)}, c.faults, c.revision))};
    run(r);
    ASSERT_EQ(r.crash, "") << show(r);
    EXPECT_EQ(r.violations, c.violations) << show(r);
    // This warning would mean that a lost or discarded message left the transmitter marked busy,
    // as the next send waits for tx_idle_sem.
    EXPECT_EQ(r.console.find("Tx timeout"), std::string::npos) << show(r);
    EXPECT_EQ(r.sink_messages, c.sink_messages) << show(r);
    if (*c.log) {
        EXPECT_NE(r.console.find(c.log), std::string::npos) << show(r);
    }
    EXPECT_EQ(r.reports.size(), c.reports) << show(r);
}

// 0x100 marks a data message; 2 is Request and 4 is Sink_Capabilities.
constexpr unsigned kReq = 0x100 | 2, kSinkCaps = 0x100 | 4;

// A refusal is control message 16 (Not_Supported) towards a revision 3 source and 4 (Reject)
// towards revision 2. Where the 9 V request is never accepted, as with reject@2 and wait@2, only
// the attachment and 5 V reports are left. A lone Ping or Get_Sink_Cap at 3000 leaves the 9 V
// contract standing, hence 3 reports.
INSTANTIATE_TEST_SUITE_P(
    Faults, UsbPdOddSource,
    testing::Values(
        OddSource{"Revision2", {}, 2, {kReq, kReq}, "", 3, {}},
        OddSource{"RejectRev3", {"reject@2"}, 3, {kReq, kReq, 16}, "Unsupported control msg 4", 2, {}},
        OddSource{"RejectRev2", {"reject@2"}, 2, {kReq, kReq, 4}, "Unsupported control msg 4", 2, {}},
        OddSource{"Wait", {"wait@2"}, 3, {kReq, kReq, 16}, "Unsupported control msg 12", 2, {}},
        OddSource{"LostRequest", {"no-goodcrc@1"}, 3, {kReq, kReq}, "HRST", 3, {}},
        OddSource{"BadCrc", {"bad-crc@1"}, 3, {kReq, kReq}, "Rx error", 3, {}},
        OddSource{"GetSinkCap", {"get-sink-cap@3000"}, 3, {kReq, kReq, kSinkCaps}, "", 3, {}},
        OddSource{"Ping", {"ping@3000"}, 3, {kReq, kReq, 16}, "Unsupported control msg 5", 3, {}},
        OddSource{"Extended", {"extended@3000"}, 3, {kReq, kReq, 16}, "Unsupported ext msg 2", 3, {}},
        // An unknown type gets no GoodCRC: the source sends it three times, and hears three answers.
        OddSource{"UnknownType", {"unknown@3000"}, 3, {kReq, kReq, 16, 16, 16}, "Unsupported control msg 25", 3, {}},
        // The 9 V request meets the source's Ping on the wire and is discarded; the transmitter
        // is free again for the answer to the Ping and for Get_Sink_Cap later.
        OddSource{"Collision", {"collide@3", "get-sink-cap@3000"}, 3, {kReq, 16, kSinkCaps}, "Unsupported control msg 5",
                  2, {}},
        OddSource{"SoftReset",
                  {"soft-reset@3000"},
                  3,
                  {kReq, kReq, 16, kReq, kReq},
                  "Unsupported control msg 13",
                  5,
                  {"Soft_Reset answered with control message 16 instead of Accept"}}),
    [](const testing::TestParamInfo<OddSource>& info) { return std::string(info.param.name); });

// No 9 V report may come from the first plug, since the sink reports a contract only at PS_RDY.
// After the replug the whole sequence runs afresh on the other line.
TEST(UsbPdSink, UnplugInTheMiddleOfANegotiationAndPlugAgain) {
    SinkRun r;
    r.end_us = 8'000'000;
    // Unplugged between the 9 V Accept and its PS_RDY (the supply settles for 100 ms).
    r.timeline = {plug(0, source({Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000)})), unplug(1'280'000),
                  plug(3'000'000, source({Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000)}), usbc::Attach::Cc2, 1500)};
    run(r);
    ASSERT_EQ(r.crash, "") << show(r);
    EXPECT_TRUE(r.violations.empty()) << show(r);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const Report& p : r.reports) seen.emplace_back(p.mv, p.ma);
    // First plug: attachment and 5 V contract, then 500 mA for no line. Second plug: 1.5 A from
    // the line, the 5 V contract and the 9 V one.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{5000, 3000}, {5000, 3000}, {5000, 500},
                                                             {5000, 1500}, {5000, 3000}, {9000, 2000}};
    EXPECT_EQ(seen, want) << show(r);
}

// Every case must end in a failed kova_check, each in a system run of its own because the check
// ends the run.
TEST(UsbPdSink, MisuseIsFatal) {
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*misuse)(PowerUsbPd* pd, KovaMessageQueue* queue);
    } cases[] = {
        {"second start",
         [](PowerUsbPd* pd, KovaMessageQueue* queue) {
             // power_usb_pd_start only posts an event; the check against a repeated start is made
             // in the handler, so each call is followed by one round of it.
             power_usb_pd_start(pd);
             power_usb_pd_msg_handler(queue, pd);
             power_usb_pd_start(pd);
             power_usb_pd_msg_handler(queue, pd);
         }},
        {"capabilities into nothing", [](PowerUsbPd* pd, KovaMessageQueue*) { power_usb_pd_get_capabilities(pd, nullptr); }},
        {"handler on another queue",
         [](PowerUsbPd* pd, KovaMessageQueue*) { power_usb_pd_msg_handler(kova_message_queue_alloc(1, 4), pd); }},
        {"handler on an empty queue", [](PowerUsbPd* pd, KovaMessageQueue* queue) { power_usb_pd_msg_handler(queue, pd); }},
    };
    for (const auto& c : cases) {
        const test::RunResult result = test::run_system([&c] {
            // Only the record's presence matters: pd_report opens it, and power_on_usb_pd_update
            // returns at once because no `stand` is set here.
            static int stand_in;
            kova_record_create("power", &stand_in);
            KovaMessageQueue* queue = nullptr;
            PowerUsbPd* pd = power_usb_pd_alloc(&queue);
            c.misuse(pd, queue);
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.name << ": " << result.outcome.message;
    }
}
