// Idle simulation speed with the power service running over the charger, battery and USB-C source
// models: ten virtual minutes, once with a fixed 9 V contract and once with a PPS contract that the
// sink renews every 10 s. Prints its figures.
#include <charger_model.h>
#include <power/power.h>
#include <source_model.h>
#include <system_run.h>

#include <core/kova.h>
#include <core/record.h>
#include <hal/bus.h>
#include <hal/dma.h>
#include <hal/i2c.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr uint32_t kRunMs = 600000;

struct Figures {
    double wall_s = 0;
    size_t contracts = 0;
    size_t requests = 0;
    size_t violations = 0;
    // Voltage of the last contract in mV, or 0 when none was made.
    uint32_t last_mv = 0;
};

Figures idle_run(const usbc::SourceConfig& source_config) {
    usbc::Step plug;
    plug.source = source_config;
    usbc::SourceModel source({plug});
    source.attach();
    // Passes the source's VBUS on to the charger model, so a new contract changes what the charger
    // measures. The hook is global and has to be cleared after the run.
    usbc::vbus_observer = [](uint32_t mv) { charger::set_vbus(mv); };
    charger::Config charger_config;
    charger_config.vbus_mv = 0;
    charger::attach(charger_config);
    test::RunConfig config;
    // The delay plus 10 s for start and shutdown: 610000 ms, or 610000000 us. Without that margin
    // the limit could cut the run off before it finishes.
    config.max_time_us = (kRunMs + 10000) * 1000ull;
    const auto start = std::chrono::steady_clock::now();
    const test::RunResult result = test::run_system(
        [] {
            kova_hal_bus_init_early();
            kova_hal_dma_init_early();
            kova_hal_i2c_init_early();
            KovaThread* thread = kova_thread_alloc_ex("PowerSrv", 2048, power_srv_app, nullptr);
            kova_thread_start(thread);
            kova_record_open(RECORD_POWER);
            // This task just sleeps, so the work of these ten minutes comes from the service and
            // the models.
            kova_delay_ms(kRunMs);
            kova_record_close(RECORD_POWER);
        },
        config);
    Figures f;
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.contracts = source.contracts().size();
    f.requests = source.requests().size();
    f.violations = source.violations().size();
    // back() on an empty list is undefined, hence the test.
    f.last_mv = source.contracts().empty() ? 0 : source.contracts().back().mv;
    // Cleared before the models detach, so that a VBUS change during the detach does not reach the
    // charger model.
    usbc::vbus_observer = nullptr;
    source.detach();
    charger::detach();
    // The figures are still returned and printed after an early end; the message goes to stderr,
    // apart from the result rows.
    if (result.outcome.kind != sim::OutcomeKind::Finished) {
        std::fprintf(stderr, "power_bench: the run ended early: %s\n", result.outcome.message.c_str());
    }
    return f;
}

void print(const char* name, const Figures& f) {
    const double virtual_s = kRunMs / 1000.0;
    std::printf("%-34s %6.0f s virtual in %7.3f s wall = %8.0f virtual s per wall s; "
                "%zu contracts (last %u mV), %zu requests, %zu source violations\n",
                name, virtual_s, f.wall_s, virtual_s / f.wall_s, f.contracts, unsigned(f.last_mv), f.requests,
                f.violations);
}

}  // namespace

int main() {
    print("fixed 5 V then 9 V (default board)", idle_run(usbc::SourceConfig{}));
    usbc::SourceConfig pps;
    // With no fixed 9 V offer in this list, 9 V can come only from the PPS range of 3.3 to 11 V.
    pps.pdos = {usbc::Pdo::fixed(5000, 3000), usbc::Pdo::pps(3300, 11000, 3000)};
    print("PPS 9 V renewed every 10 s", idle_run(pps));
    return 0;
}
