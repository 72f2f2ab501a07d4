// orvanta-sim: boots the updater image on the board model in virtual time.
#include "options.h"

#include <board_file.h>
#include <charger_model.h>
#include <led_matrix_model.h>
#include <screens.h>
#include <ssd1320_model.h>
#include <source_model.h>
#include <usb_section.h>
#include <trace/trace.h>
#include <bootloader_model.h>
#include <core/memmgr.h>
#include <hal_host/board.h>
#include <hal_host/power_cut.h>
#include <hal_host/sdmmc.h>
#include <kernel/sim.h>
#include <sd_card.h>
#include <ui_log.h>
#ifdef ORVANTA_SIM_WINDOW
#include <window.h>
#endif
#ifdef ORVANTA_SIM_GUI
#include <gui.h>
#endif

// Sets up a simulated board from the command line, runs the firmware entry point on it in virtual
// time and turns the way the run ended into a message and an exit status. main() first reads
// options and the board file, then attaches the device models and connects their pictures to the
// recorder and the window, and finally calls sim::run(). Afterwards it undoes the connections
// before its local objects go, since models and callbacks hold pointers to them. Status 64 means
// the setup failed, 3 a power cut, 2 a crash, 1 an update failure or an unfinished run, and 0
// success.
extern "C" int orvanta_reset_entry(void);

#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Global because the flush observer is a plain function with no context argument. It stays null
// unless a log was opened, and is cleared again before the log closes.
uilog::UiLog* ui_log = nullptr;
// Index 0 is the front display and index 1 the back, the order in which the statistics read them.
uint64_t frames_flushed[2];  // by the GUI, per display id (front, back)

#ifdef ORVANTA_SIM_GUI
// Runs on the GUI thread after each flush, library lock held.
void flush_observer(GuiDisplayId display_id, lv_display_t* display) {
    sim::HostScope host;
    // The check keeps ids from GuiDisplayIdMax upwards out of the array; the text log still
    // receives their flushes.
    if(display_id < GuiDisplayIdMax) frames_flushed[display_id]++;
    if(ui_log) ui_log->on_flush(sim::now_us(), int(display_id), display);
}
#endif

// `power_cut_us`: when not 0, the run ended by a loss of power at that time; `write_cut`: the
// write during which it was lost, if it was.
int report(const sim::Outcome& outcome, uint64_t power_cut_us, const board::power::Cut& write_cut) {
    // Power cuts are tested first, because the outcome kind alone would show them as something
    // else: a cut by time, for one, arrives here as a time limit.
    if (write_cut.happened) {
        std::fprintf(stderr, "orvanta-sim: power cut at write %llu (%s) at %llu ms\n",
                     (unsigned long long)write_cut.index, board::power::write_kind_name(write_cut.kind),
                     (unsigned long long)(write_cut.at_us / 1000));
        return 3;
    }
    if(power_cut_us) {
        std::fprintf(stderr, "orvanta-sim: power cut at %llu ms\n", (unsigned long long)(power_cut_us / 1000));
        return 3;
    }
    // An update that ran names its outcome by the status text its screens show.
    const board::UpdateResult& update = board::update_result();
    // A failure counts as the result only if the run also finished. If the firmware crashed after
    // reporting it, the switch below reports the crash with status 2.
    if(update.reported && !update.succeeded && outcome.kind == sim::OutcomeKind::Finished) {
        // The status text may span several screen lines; a copy with spaces in their place keeps
        // the message on one line.
        std::string status = update.status;
        for(char& c : status)
            if(c == '\n') c = ' ';
        std::fprintf(stderr, "orvanta-sim: update failed: %s\n", status.c_str());
        return 1;
    }
    // Reported success is not enough without the reset that follows it: an update that then hangs
    // until the time limit still ends with status 1.
    if(update.reported && update.succeeded && outcome.kind == sim::OutcomeKind::Reset) {
        std::fprintf(stderr, "orvanta-sim: update succeeded\n");
        return 0;
    }
    switch(outcome.kind) {
    case sim::OutcomeKind::Reset:
        std::fprintf(stderr, "orvanta-sim: reset requested\n");
        return 0;
    case sim::OutcomeKind::Crash:
        std::fprintf(stderr, "orvanta-sim: crash: %s\n", outcome.message.c_str());
        return 2;
    case sim::OutcomeKind::TimeLimit:
        std::fprintf(stderr, "orvanta-sim: time limit of %.3f s reached\n", outcome.time_us / 1e6);
        return 1;
    case sim::OutcomeKind::Idle:
        std::fprintf(stderr, "orvanta-sim: idle: every task is blocked and nothing is scheduled (at %.3f s)\n",
                     outcome.time_us / 1e6);
        return 1;
    case sim::OutcomeKind::Finished:
        // Leaves the switch for the general message below, so a finished run without a reported
        // failure gives status 1.
        break;
    }
    std::fprintf(stderr, "orvanta-sim: stopped\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    simulator::Options options;
    std::string error;
    if(!simulator::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "orvanta-sim: %s\n%s", error.c_str(), simulator::usage().c_str());
        return 64;
    }
    if(options.help) {
        std::printf("%s", simulator::help().c_str());
        return 0;
    }
    wireless::BootloaderModel::Config wireless_config;
    wireless_config.image_dir = options.wireless_dir;
    if(!wireless::BootloaderFaults::parse(options.wireless_fault, wireless_config.faults, error)) {
        std::fprintf(stderr, "orvanta-sim: %s\n%s", error.c_str(), simulator::usage().c_str());
        return 64;
    }
    // The board: battery at 3.8 V and a charger by default, or what the --board file says.
    charger::Config charger_config;
    // The section handlers must be registered before the board file is loaded below, as the loader
    // is given nothing but the path.
    sim::board::register_power_sections(charger_config);
    // USB-C timeline and source; VBUS reaches the charger from the source model.
    std::vector<usbc::Step> usb_timeline = usbc::default_timeline();
    // The handler writes into usb_timeline by reference, so the source model has to be built from
    // it after the load.
    sim::board::register_section("usb", [&usb_timeline](const cJSON* value, std::string& section_error) {
        if(usbc::parse_usb_section(value, usb_timeline, section_error)) return true;
        // Removes three characters, the length of "usb"; a message "usb: bad step" goes on as ":
        // bad step".
        section_error.erase(0, 3);  // the board file puts the section's name in front
        return false;
    });
    // The charger starts without input voltage; changes reach it later through vbus_observer.
    charger_config.vbus_mv = 0;
    if(!options.board_path.empty() && !sim::board::load(options.board_path, error)) {
        std::fprintf(stderr, "orvanta-sim: board file %s\n", error.c_str());
        return 64;
    }
    if(!simulator::prepare_card(options, error)) {
        std::fprintf(stderr, "orvanta-sim: %s\n", error.c_str());
        return 64;
    }
    sdcard::Faults sd_faults;
    if(!sdcard::Faults::parse(options.sd_fault, sd_faults, error)) {
        std::fprintf(stderr, "orvanta-sim: %s\n%s", error.c_str(), simulator::usage().c_str());
        return 64;
    }
    // main() owns the card and the board gets a bare pointer, so the card is taken off the board
    // after the run, before this owner is destroyed.
    std::unique_ptr<sdcard::SdCard> sd_card;
    if(!options.sd_image.empty()) {
        sd_card = std::make_unique<sdcard::SdCard>(options.sd_image, sd_faults);
        if(!sd_card->open(error)) {
            std::fprintf(stderr, "orvanta-sim: %s\n", error.c_str());
            return 64;
        }
        board::attach_sd_card(sd_card.get());
    }

    board::Config config;
    config.nvm_path = options.nvm_path;
    config.flash_path = options.flash_path;
    config.seed = options.seed;
    config.sd_dir = options.sd_dir;
    board::configure(config);
    if(options.debug) board::set_nvm_flag(KovaHalNvmFlagDebug, true);
    wireless::BootloaderModel wireless_module(wireless_config);
    wireless_module.attach();
    charger::attach(charger_config);
    oled::Ssd1320Model back_panel;
    back_panel.attach();
    ledmatrix::LedMatrixModel front_panel;
    front_panel.attach();
    screens::Recorder recorder;
    // Either a screens directory or a movie is enough to record; without both, the recorder is
    // neither opened nor finished.
    const bool recording = !options.screens_dir.empty() || !options.movie_path.empty();
    if(recording && !recorder.open(options.screens_dir, options.movie_path, error)) {
        std::fprintf(stderr, "orvanta-sim: %s\n", error.c_str());
        return 64;
    }
    uilog::UiLog texts;
    if(!options.ui_log_path.empty()) {
#ifdef ORVANTA_SIM_GUI
        if(!texts.open(options.ui_log_path, error)) {
            std::fprintf(stderr, "orvanta-sim: %s\n", error.c_str());
            return 64;
        }
        // Published only once the file is open, so the flush observer cannot reach a log that
        // failed to open.
        ui_log = &texts;
#else
        // An option this build cannot honour stops the program instead of being ignored, so a
        // script does not wait for a log that will not appear.
        std::fprintf(stderr, "orvanta-sim: --ui-log: this build has no GUI\n");
        return 64;
#endif
    }
#ifdef ORVANTA_SIM_GUI
    gui_set_flush_observer(flush_observer);
#endif
#ifdef ORVANTA_SIM_WINDOW
    window::Window live;
    if(options.window && !live.open("orvanta-sim", error)) {
        std::fprintf(stderr, "orvanta-sim: %s\n", error.c_str());
        return 64;
    }
#else
    if(options.window) {
        std::fprintf(stderr, "orvanta-sim: --window: this build has no SDL2\n");
        return 64;
    }
#endif
    // The sinks capture main()'s locals by reference and run whenever a panel's picture changes
    // during the run. The recorder needs the virtual time for its output; the window just shows
    // the latest picture.
    back_panel.set_picture_sink([&](uint64_t t, const uint8_t* grey) {
        if(recording) recorder.back_picture(t, grey);
#ifdef ORVANTA_SIM_WINDOW
        if(options.window) live.back_picture(grey);
#endif
    });
    front_panel.set_picture_sink([&](uint64_t t, const uint8_t* rgb) {
        if(recording) recorder.front_picture(t, rgb);
#ifdef ORVANTA_SIM_WINDOW
        if(options.window) live.front_picture(rgb);
#endif
    });
    usbc::SourceModel usb_source(usb_timeline);
    usb_source.attach();
    // Carries voltage changes from the USB source to the charger. It is installed after
    // charger::attach() and removed before charger::detach(), so no change arrives at a detached
    // charger.
    usbc::vbus_observer = [](uint32_t mv) { charger::set_vbus(mv); };
    if(!options.trace_path.empty() && !sim::trace::open(options.trace_path, options.trace_signals, error)) {
        std::fprintf(stderr, "orvanta-sim: --trace: %s\n", error.c_str());
        return 64;
    }

    sim::RunOptions run;
    run.max_time_us = options.max_time_us;
    // A power cut ends the run at its time, as the time limit would.
    const bool cut_first = options.power_cut_us != 0 && options.power_cut_us <= options.max_time_us;
    if(cut_first) run.max_time_us = options.power_cut_us;
    // A window implies real time, since its events are served on virtual time.
    run.realtime = options.realtime || options.window;
    board::power::arm_write_cut(options.power_cut_write, options.power_cut_share);
    FILE* write_log = nullptr;
    if (!options.write_log_path.empty()) {
        write_log = std::fopen(options.write_log_path.c_str(), "w");
        if (!write_log) {
            std::fprintf(stderr, "orvanta-sim: cannot write %s\n", options.write_log_path.c_str());
            return 64;
        }
        board::power::set_write_observer(
            [write_log](uint64_t index, board::power::WriteKind kind, uint64_t at_us, size_t size) {
                // One line per write, separated by tabs: index, kind, virtual time in microseconds
                // and size in bytes.
                std::fprintf(write_log, "%llu\t%s\t%llu\t%zu\n", (unsigned long long)index,
                             board::power::write_kind_name(kind), (unsigned long long)at_us, size);
            });
    }
    // Tells a closed window from other finished runs; report() would give the same outcome status
    // 1.
    bool window_closed = false;
    auto wall_start = std::chrono::steady_clock::now();
    sim::Outcome outcome = sim::run(
        [&] {
#ifdef ORVANTA_SIM_WINDOW
            // The window is served every 10 ms of virtual (and so of wall) time; closing it ends the run.
            if(options.window) {
                sim::HostScope host;
                // Static because the events that call it run after this lambda's block has ended,
                // and because the function names itself when it schedules its next turn.
                static std::function<void()> serve;
                serve = [&] {
                    if(!live.pump()) {
                        window_closed = true;
                        sim::end_run(sim::OutcomeKind::Finished, "window closed");
                    }
                    sim::schedule_in(10000, serve);
                };
                sim::schedule_in(0, serve);
            }
#endif
            orvanta_reset_entry();
        },
        run);
    double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // A cut write has left its share on the medium already; a cut by time finishes the flash
    // operation under way at its share.
    const board::power::Cut& write_cut = board::power::write_cut();
    // The time limit must really have ended the run. A crash or reset before the chosen time is
    // reported as what it was, and a cut during a write takes precedence.
    const bool power_cut = !write_cut.happened && cut_first && outcome.kind == sim::OutcomeKind::TimeLimit;
    if(power_cut) board::power_cut(options.power_cut_us);
    board::end_of_run(outcome);
    // The observer holds the file handle, so it is removed before the file is closed.
    board::power::set_write_observer(nullptr);
    // Buffered lines may fail to reach the disk as late as the close. The failure is printed but
    // leaves the exit status alone.
    if (write_log && std::fclose(write_log) != 0) {
        std::fprintf(stderr, "orvanta-sim: cannot write %s\n", options.write_log_path.c_str());
    }
    board::attach_sd_card(nullptr);
    // The end time goes from microseconds to nanoseconds here.
    if(!options.trace_path.empty() && !sim::trace::close(outcome.time_us * 1000, error)) {
        std::fprintf(stderr, "orvanta-sim: --trace: %s\n", error.c_str());
    }
    usbc::vbus_observer = nullptr;
    usb_source.detach();
    charger::detach();
    if(recording && !recorder.finish(outcome.time_us, error)) std::fprintf(stderr, "orvanta-sim: %s\n", error.c_str());
#ifdef ORVANTA_SIM_GUI
    gui_set_flush_observer(nullptr);
#endif
    // Cleared before the close, so that ui_log does not point at a closed log.
    ui_log = nullptr;
    if(!texts.close(error)) std::fprintf(stderr, "orvanta-sim: %s\n", error.c_str());
    back_panel.detach();
    front_panel.detach();
    if(options.stats) {
        // The system heap keeps its figures until the next run initialises it.
        size_t total = xPortGetTotalHeapSize();
        // The peak is the heap size less the smallest free amount ever seen: 200000 bytes with a
        // minimum of 50000 free means a peak of 150000.
        std::fprintf(stderr,
                     "orvanta-sim: stats: virtual %.6f s, wall %.3f s, heap peak %zu of %zu bytes, "
                     "frames flushed: back %llu, front %llu\n",
                     outcome.time_us / 1e6, wall_s, total - xPortGetMinimumEverFreeHeapSize(), total,
                     (unsigned long long)frames_flushed[1], (unsigned long long)frames_flushed[0]);
        using board::power::WriteKind;
        std::fprintf(
            stderr,
            "orvanta-sim: stats: writes %llu: flash erase %llu, flash program %llu, card block %llu, "
            "folder file %llu\n",
            (unsigned long long)board::power::total_writes(),
            (unsigned long long)board::power::writes(WriteKind::FlashErase),
            (unsigned long long)board::power::writes(WriteKind::FlashProgram),
            (unsigned long long)board::power::writes(WriteKind::CardBlock),
            (unsigned long long)board::power::writes(WriteKind::FolderFile));
    }
    // Closing the window is a normal way to stop, so it returns 0 and skips report(). The
    // statistics above are still printed.
    if(window_closed) {
        std::fprintf(stderr, "orvanta-sim: window closed at %.3f s\n", outcome.time_us / 1e6);
        return 0;
    }
    // Printed before the wait below, so the result is on the terminal while the failure screen is
    // still showing.
    const int status = report(outcome, power_cut ? options.power_cut_us : 0, write_cut);
#ifdef ORVANTA_SIM_WINDOW
    // A failed update leaves its failure screen up, as the device would, until the window is closed.
    if(options.window && board::update_result().reported && !board::update_result().succeeded) {
        std::fprintf(stderr, "orvanta-sim: the failure screen stays up until the window is closed\n");
        // A window closed during the run has returned above, so there is still one open to wait
        // for.
        live.wait_closed();
    }
#endif
    return status;
}
