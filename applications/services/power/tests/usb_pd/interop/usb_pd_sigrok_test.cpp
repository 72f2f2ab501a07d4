// sigrok decodes the CC line of a negotiation from the trace: the Request objects and the GoodCRCs
// it finds must be the ones the sink put on the wire. Idle stretches of the dump are compressed
// to 10 ms for the decoder (it ends a packet on the idle line after it).
#include "../usb_pd_harness.h"

#include <hal_host/ucpd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace usbpd_test;
using usbc::Pdo;

namespace {

// The sink's GoodCRCs and Requests as sigrok prints them.
std::vector<std::string> sink_lines_sent(const std::vector<board::ucpd::Packet>& packets) {
    std::vector<std::string> lines;
    for (const board::ucpd::Packet& p : packets) {
        if (p.payload.size() < 2) continue;
        const unsigned h = p.payload[0] | (p.payload[1] << 8);
        const unsigned type = h & 0x1F, objects = (h >> 12) & 7, id = (h >> 9) & 7;
        char line[64];
        if (objects == 0 && type == 1) {
            std::snprintf(line, sizeof(line), "SNK[%u]: GOOD CRC", id);
            lines.push_back(line);
        } else if (objects == 1 && type == 2) {
            std::snprintf(line, sizeof(line), "SNK[%u]: REQUEST", id);
            lines.push_back(line);
            const uint32_t rdo = p.payload[2] | (p.payload[3] << 8) | (p.payload[4] << 16) | (uint32_t(p.payload[5]) << 24);
            std::snprintf(line, sizeof(line), "[0]%08x", rdo);
            lines.push_back(line);
        }
    }
    return lines;
}

// The same lines from sigrok's decoding of the trace (data objects only after a sink's Request).
std::vector<std::string> sink_lines_decoded(const std::string& vcd, std::string& all) {
    const std::string command = "sigrok-cli -I vcd:compress=10000000 -i " + vcd +
                                " -P usb_power_delivery:cc1=cc1 -A usb_power_delivery=src:snk:data:warnings 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    if (!pipe) return lines;
    char buffer[512];
    bool in_request = false;
    while (std::fgets(buffer, sizeof(buffer), pipe)) {
        all += buffer;
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::string prefix = "usb_power_delivery-1: ";
        if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
        const size_t snk = line.find("SNK[");
        if (snk != std::string::npos) {
            const std::string what = line.substr(snk);
            in_request = what.find(": REQUEST") != std::string::npos;
            if (in_request || what.find(": GOOD CRC") != std::string::npos) lines.push_back(what);
        } else if (line.find("SRC[") != std::string::npos) {
            in_request = false;
        } else if (in_request && line.rfind("[0]", 0) == 0) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(pclose(pipe), 0) << all;
    return lines;
}

}  // namespace

class UsbPdSigrok : public testing::TestWithParam<std::vector<Pdo>> {};

TEST_P(UsbPdSigrok, DecodesTheRequestsAndGoodCrcsTheSinkSent) {
    char dir[] = "/tmp/usbpd-sigrok-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string vcd = std::string(dir) + "/t.vcd";

    std::vector<board::ucpd::Packet> sent;
    board::ucpd::wire_observer = [&sent](const board::ucpd::Packet& p, uint64_t, uint8_t, bool from_sink) {
        if (from_sink) sent.push_back(p);
    };
    SinkRun r;
    r.trace_path = vcd;
    r.end_us = 23'000'000;
    usbc::SourceConfig source;
    source.pdos = GetParam();
    r.timeline = {plug(0, source)};
    run(r);
    board::ucpd::wire_observer = nullptr;
    ASSERT_EQ(r.crash, "");
    EXPECT_TRUE(r.violations.empty());

    const std::vector<std::string> want = sink_lines_sent(sent);
    std::string all;
    const std::vector<std::string> got = sink_lines_decoded(vcd, all);
    EXPECT_GE(want.size(), 9u);  // two GoodCRCs and two Requests at least
    EXPECT_EQ(got, want) << all;
    EXPECT_EQ(all.find("CRC error"), std::string::npos) << all;
    if (!HasFailure()) {
        std::remove(vcd.c_str());
        rmdir(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, UsbPdSigrok,
                         testing::Values(std::vector<Pdo>{Pdo::fixed(5000, 3000), Pdo::fixed(9000, 2000)},
                                         std::vector<Pdo>{Pdo::fixed(5000, 3000), Pdo::pps(3300, 11000, 3000)}),
                         [](const testing::TestParamInfo<std::vector<Pdo>>& info) {
                             return info.param[1].kind == usbc::PdoKind::Pps ? std::string("Pps") : std::string("Fixed");
                         });
