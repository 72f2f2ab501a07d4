#pragma once
// Runs the USB PD sink in an event loop of its own against the USB-C source model, with a stand-in
// for the power service that records each contract report and asks for 9 V after the 5 V one, as
// the service does.
#include "source_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace usbpd_test {

struct Report {
    uint64_t at_us;
    uint32_t mv;
    uint32_t ma;
};

struct SinkRun {
    std::vector<usbc::Step> timeline;
    uint64_t start_us = 200'000;      // when the power service starts the sink
    uint64_t end_us = 5'000'000;      // virtual end of the run
    bool ask_9v = true;               // the service's 9 V request after a 5 V contract
    std::string trace_path;           // a VCD of the CC lines when set
    // Results
    std::vector<Report> reports;
    std::vector<std::string> violations;
    std::vector<usbc::SourceModel::Contract> contracts;
    std::vector<uint32_t> requests;
    std::vector<unsigned> sink_messages;
    unsigned hard_resets_received = 0;
    std::string console;
    std::string crash;  // message of a fatal check, empty when none
};

void run(SinkRun& run);

// A plug-in step on `line` at `at_us` with the given source.
usbc::Step plug(uint64_t at_us, usbc::SourceConfig source, usbc::Attach line = usbc::Attach::Cc1,
                uint32_t typec_ma = 3000);
usbc::Step unplug(uint64_t at_us);

size_t count(const std::string& text, const std::string& what);

}  // namespace usbpd_test
