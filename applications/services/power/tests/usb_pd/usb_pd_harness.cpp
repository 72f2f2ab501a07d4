/*
 * Runs one sink session in a simulated system and gathers what both sides saw. run() attaches the
 * source model, boots a system whose thread allocates the sink, feeds its queue to an event loop
 * and starts it; the loop ends at end_us and the results are copied into the SinkRun. Meanwhile
 * power_on_usb_pd_update gets the sink's reports, finds the run through the shared `stand`
 * pointer, which is set only around the loop, records them and may ask for 9 V.
 */
#include "usb_pd_harness.h"

#include "usb_pd.h"

#include "core/event_loop.h"
#include "core/record.h"
#include "core/thread.h"

#include <kernel/sim.h>
#include <system_run.h>
#include <trace/trace.h>

namespace usbpd_test {

namespace {

struct Stand {
    SinkRun* run;
    PowerUsbPd* pd;
    KovaEventLoop* loop;
};
Stand* stand = nullptr;

void tick(void* context) {
    auto* s = static_cast<Stand*>(context);
    // Virtual time is compared, so the loop ends at the first tick at or after end_us.
    if (sim::now_us() >= s->run->end_us) kova_event_loop_stop(s->loop);
}

}  // namespace

// Counts matches that do not overlap: "aa" is found twice in "aaaa". `what` must not be empty, or
// the search never moves on.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

usbc::Step plug(uint64_t at_us, usbc::SourceConfig source, usbc::Attach line, uint32_t typec_ma) {
    usbc::Step s;
    s.at_us = at_us;
    s.plug = true;
    s.attach = line;
    s.typec_ma = typec_ma;
    s.source = std::move(source);
    return s;
}

usbc::Step unplug(uint64_t at_us) {
    usbc::Step s;
    s.at_us = at_us;
    s.plug = false;
    return s;
}

void run(SinkRun& r) {
    usbc::SourceModel source(r.timeline);
    source.attach();
    std::string error;
    if (!r.trace_path.empty() && !sim::trace::open(r.trace_path, "", error)) r.crash = error;
    test::RunConfig config;
    // Needed by tests that look for the sink's debug lines, such as "Request fixed cap 2".
    config.debug_log = true;
    // One second beyond end_us, so that tick() ends a normal run before this limit does.
    config.max_time_us = r.end_us + 1'000'000;
    const test::RunResult result = test::run_system(
        [&] {
            Stand s{&r, nullptr, kova_event_loop_alloc()};
            KovaMessageQueue* queue = nullptr;
            s.pd = power_usb_pd_alloc(&queue);
            kova_event_loop_subscribe_message_queue(s.loop, queue, KovaEventLoopEventIn, power_usb_pd_msg_handler,
                                                    s.pd);
            kova_event_loop_tick_set(s.loop, 10, tick, &s);
            stand = &s;
            // pd_report opens this record, so it must exist before the sink starts.
            kova_record_create("power", &s);
            if (r.start_us > sim::now_us()) kova_delay_ms(uint32_t((r.start_us - sim::now_us()) / 1000));
            power_usb_pd_start(s.pd);
            kova_event_loop_run(s.loop);
            stand = nullptr;
        },
        config);
    source.detach();
    if (!r.trace_path.empty()) {
        // A mark at the end, so that a reader that stops at the last change sees the line idle
        // after the last packet.
        sim::trace::change_at(sim::trace::signal("end"), 1, result.outcome.time_us * 1000);
        if (!sim::trace::close(result.outcome.time_us * 1000, error)) r.crash = error;
    }
    r.console = result.console;
    if (result.outcome.kind == sim::OutcomeKind::Crash) r.crash = result.outcome.message.empty() ? "crash" : result.outcome.message;
    r.violations = source.violations();
    r.contracts = source.contracts();
    r.requests = source.requests();
    r.sink_messages = source.sink_messages();
    r.hard_resets_received = source.hard_resets_received();
}

}  // namespace usbpd_test

// The power service's side of the contract reports.
extern "C" void power_on_usb_pd_update(Power*, uint32_t voltage_mv, uint32_t current_ma) {
    using namespace usbpd_test;
    if (!stand) return;
    {
        sim::HostScope host;
        stand->run->reports.push_back({sim::now_us(), voltage_mv, current_ma});
    }
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(stand->pd, &caps);
    // The attach report also says 5000 mV, but cap_number is still 0 then; the 9 V request needs a
    // 5 V report with more than one offer known.
    if (stand->run->ask_9v && voltage_mv == 5000 && caps.cap_number > 1) {
        power_usb_pd_request_power(stand->pd, 9000, 0);
    }
}
