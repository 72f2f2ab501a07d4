// The sink against the USB-C source model, in-process.
#include "usb_pd_harness.h"

#include <gtest/gtest.h>

using namespace usbpd_test;
using usbc::Pdo;
using usbc::SourceConfig;

namespace {

// Each fault text goes through SourceConfig::parse_fault; a bad one fails the test with the
// parser's message.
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

// Used as the failure message, so that a wrong count comes with the reports, violations and
// console behind it.
std::string show(const SinkRun& r) {
    std::string s = "reports:";
    for (const Report& p : r.reports) s += " " + std::to_string(p.mv) + "/" + std::to_string(p.ma);
    s += "\nviolations:";
    for (const std::string& v : r.violations) s += "\n  " + v;
    return s + "\n" + r.console;
}

}  // namespace

// Both the fixed and the PPS object can give 9 V; the request must name the fixed one, position 2.
// The first report is made at attachment, the other two at the PS_RDY of each contract.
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
    EXPECT_EQ(r.requests[0], (1u << 28) | (3u << 24) | (300u << 10) | 300u);
    // 9 V at 2000 mA: 2000 / 10 = 200 in both current fields, 0x230320C8.
    EXPECT_EQ(r.requests[1], (2u << 28) | (3u << 24) | (200u << 10) | 200u);
    EXPECT_NE(r.console.find("Request fixed cap 2"), std::string::npos);
}
