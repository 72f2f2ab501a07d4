// Virtual time of a USB PD negotiation, step by step, beside the USB PD timing limits for
// the same steps: the sink against the USB-C source model (a fixed 5 V 3 A / 9 V 2 A source), once
// plugged in while the sink runs and once in the port at power-up (the sink starts with a Hard
// Reset). Times come from the packets on the CC wire. Prints its figures.
#include "usb_pd_harness.h"

#include <hal_host/ucpd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace usbpd_test;

namespace {

struct Seen {
    uint64_t start_us;
    uint64_t end_us;
    bool from_sink;
    bool data;
    unsigned type;
};

// End of the first packet from `sink` of `type` at or after `from_us` (0 when none).
const Seen* find(const std::vector<Seen>& seen, bool sink, bool data, unsigned type, uint64_t from_us) {
    for (const Seen& s : seen) {
        if (s.from_sink == sink && s.data == data && s.type == type && s.start_us >= from_us) return &s;
    }
    return nullptr;
}

double ms(uint64_t us) {
    return double(us) / 1000.0;
}

void row(const char* step, double measured_ms, const char* limit) {
    std::printf("  %-44s %10.3f ms   %s\n", step, measured_ms, limit);
}

void negotiate(const char* title, uint64_t plug_us) {
    std::vector<Seen> seen;
    board::ucpd::wire_observer = [&seen](const board::ucpd::Packet& p, uint64_t start, uint8_t, bool from_sink) {
        if (p.payload.size() < 2) return;
        const unsigned h = p.payload[0] | (p.payload[1] << 8);
        seen.push_back({start, start + board::ucpd::packet_duration_us(p), from_sink, ((h >> 12) & 7) != 0, h & 0x1F});
    };
    SinkRun r;
    r.start_us = 200'000;
    r.end_us = plug_us + 3'000'000;
    r.timeline = {plug(plug_us, usbc::SourceConfig{})};
    run(r);
    board::ucpd::wire_observer = nullptr;
    if (!r.crash.empty() || r.reports.size() < 3 || !r.violations.empty()) {
        std::printf("%s: negotiation failed (%s, %zu reports, %zu violations)\n", title, r.crash.c_str(),
                    r.reports.size(), r.violations.size());
        return;
    }
    // The capabilities the sink answered, and the two negotiations after them.
    const Seen* request5 = find(seen, true, true, 2, 0);
    const Seen* caps = nullptr;
    for (const Seen& s : seen) {
        if (!s.from_sink && s.data && s.type == 1 && s.start_us < request5->start_us) caps = &s;
    }
    const Seen* accept5 = find(seen, false, false, 3, request5->start_us);
    const Seen* ready5 = find(seen, false, false, 6, accept5->start_us);
    const Seen* request9 = find(seen, true, true, 2, ready5->start_us);
    const Seen* accept9 = find(seen, false, false, 3, request9->start_us);
    const Seen* ready9 = find(seen, false, false, 6, accept9->start_us);
    const uint64_t from = plug_us ? plug_us : r.start_us;
    std::printf("%s:\n", title);
    std::printf("  %-44s %13s   %s\n", "step", "virtual", "USB PD limit for the step");
    if (plug_us) {
        row("plug-in -> first Source_Capabilities", ms(caps->start_us - plug_us),
            "tCCDebounce 100-200 ms + tVBUSON <= 275 ms + tFirstSourceCap <= 250 ms");
    } else {
        row("sink start (Hard Reset) -> Source_Capabilities", ms(caps->start_us - r.start_us),
            "tPSHardReset 25-35 ms + tSrcRecover 0.66-1 s + tFirstSourceCap <= 250 ms");
    }
    row("Source_Capabilities end -> Request start", ms(request5->start_us - caps->end_us),
        "tSenderResponse 24-30 ms (tReceiverResponse <= 15 ms)");
    row("Accept end -> PS_RDY end (5 V)", ms(ready5->end_us - accept5->end_us), "tPSTransition 450-550 ms");
    const Report& report5 = r.reports[r.reports.size() - 2];
    const Report& report9 = r.reports.back();
    row(plug_us ? "plug-in -> 5 V contract reported" : "sink start -> 5 V contract reported", ms(report5.at_us - from),
        plug_us ? "<= 1.3 s (the step limits added up, 15 ms per answer)"
                : "<= 1.9 s (the step limits added up, 15 ms per answer)");
    row("5 V PS_RDY end -> 9 V Request start", ms(request9->start_us - ready5->end_us),
        "sink policy (no limit)");
    row("Accept end -> PS_RDY end (9 V)", ms(ready9->end_us - accept9->end_us), "tPSTransition 450-550 ms");
    row("5 V contract -> 9 V contract reported", ms(report9.at_us - report5.at_us),
        "<= 0.58 s (tReceiverResponse 15 ms twice + tPSTransition)");
}

}  // namespace

int main() {
    negotiate("Plugged in at 1 s while the sink runs (started at 0.2 s)", 1'000'000);
    negotiate("In the port at power-up, the sink started at 0.2 s", 0);
    return 0;
}
