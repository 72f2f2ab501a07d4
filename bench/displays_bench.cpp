// Figures of the two displays on the board model: highest frame rate each panel takes in virtual
// time, wall time per frame, the delay from handing a frame over to the panel showing it, and the
// idle simulation speed with both displays running, without and with the GUI, and the GUI's cost of
// redrawing a changing label. Prints its figures.
#include <back_display/back_display.h>
#include <front_display/front_display_i.h>
#include <gui/gui.h>

#include <charger_model.h>
#include <core/kova.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <led_matrix_model.h>
#include <ssd1320_model.h>
#include <storage_fixture.h>
#include <display_services.h>
#include <system_run.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Bench {
    storage_test::TempCard card;
    oled::Ssd1320Model back_panel;
    ledmatrix::LedMatrixModel front_panel;
    std::vector<uint64_t> back_shown, front_shown;  // times of new pictures
    bool with_gui = false;                          // the GUI service runs too

    Bench() {
        // Written before any run, so the configuration is already on the card when storage and the
        // front display service start.
        card.write("ext/apps_data/front_display/config.json", "{\"brightness\": 100}");
        board::configure({});
        charger::attach({});
        back_panel.attach();
        front_panel.attach();
        // The sinks capture `this`, so a `Bench` must stay at its address while the panels are
        // attached; the destructor detaches them before the vectors go away.
        back_panel.set_picture_sink([this](uint64_t t, const uint8_t*) { back_shown.push_back(t); });
        front_panel.set_picture_sink([this](uint64_t t, const uint8_t*) { front_shown.push_back(t); });
    }
    ~Bench() {
        back_panel.detach();
        front_panel.detach();
        charger::detach();
    }

    // Runs `body` (system code) with storage, power and both display services started.
    double run(const std::function<void(BackDisplaySrv*, FrontDisplaySrv*)>& body, uint64_t max_s = 600) {
        test::RunConfig config;
        config.max_time_us = max_s * 1000000;
        const auto start = Clock::now();
        auto result = test::run_in_system(
            [&] {
                kova_hal_init_early();
                kova_hal_spi_config_init();
                kova_hal_i2c_init();
                storage_test::start_storage(card.path());
                sim::SystemScope system;
                test::start_display_services(with_gui);
                auto* back = static_cast<BackDisplaySrv*>(kova_record_open("back_display"));
                auto* front = static_cast<FrontDisplaySrv*>(kova_record_open("front_display"));
                kova_delay_ms(200);
                back_shown.clear();
                front_shown.clear();
                body(back, front);
                // The library starts afresh in the next run of this process. Stopping it deletes
                // its render thread, which the OS layer refuses by ending the run.
                if (with_gui) {
                    Gui* gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));
                    gui_lock(gui);
                    lv_deinit();
                }
            },
            config);
        if (result.outcome.kind != sim::OutcomeKind::Finished &&
            !test::crashed_with(result, "KovaOsal: Cannot delete threads")) {
            std::fprintf(stderr, "displays_bench: run ended: %s\n", result.outcome.message.c_str());
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

std::vector<uint8_t> back_frame(uint32_t n) {
    std::vector<uint8_t> f(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT);
    // Values form runs of 16 equal bytes, and each frame moves them one step: byte 0 is 0x00 in
    // frame 0 and 0x10 in frame 1. Neighbouring frames therefore differ in every byte, and the
    // pattern repeats after 16 frames.
    for (size_t i = 0; i < f.size(); i++) f[i] = uint8_t((i + n * 16) & 0xF0);
    return f;
}

std::vector<uint8_t> front_frame(uint32_t n) {
    std::vector<uint8_t> f(FRONT_DISPLAY_FRAME_SIZE);
    // Setting the top bit keeps every byte at 128 or more. Byte 0 is 0x80 in frame 0 and 29 | 0x80
    // = 0x9D in frame 1, so neighbouring frames differ everywhere.
    for (size_t i = 0; i < f.size(); i++) f[i] = uint8_t(i * 7 + n * 29) | 0x80;
    return f;
}

// The GUI hands a new frame to `panel` every millisecond for one virtual second.
void frame_rate(bool back_panel) {
    Bench bench;
    constexpr uint32_t kFrames = 1000;
    uint64_t first = 0, last = 0;
    const double wall = bench.run([&](BackDisplaySrv* back, FrontDisplaySrv* front) {
        first = sim::now_us();
        for (uint32_t n = 0; n < kFrames; n++) {
            if (back_panel) {
                const auto frame = back_frame(n);
                back_display_draw(back, frame.data());
            } else {
                const auto frame = front_frame(n);
                front_display_draw(front, frame.data());
            }
            kova_delay_ms(1);
        }
        last = sim::now_us();
    });
    const auto& shown = back_panel ? bench.back_shown : bench.front_shown;
    // Measured rather than assumed to be one second, since drawing may add virtual time to the
    // 1000 delays of 1 ms.
    const double seconds = double(last - first) / 1e6;
    std::printf("%-5s panel: %7.1f frames/s shown (virtual) with a new frame every 1 ms; %6.1f us wall per frame "
                "handed over, %6.1f us wall per frame shown\n",
                back_panel ? "back" : "front", double(shown.size()) / seconds, wall * 1e6 / kFrames,
                wall * 1e6 / double(std::max<size_t>(shown.size(), 1)));
}

// Frames handed over at 47 ms intervals (so at every phase of the panel's cycle); the delay is
// from the hand-over to the panel's next new picture.
void hand_over_delay(bool back_panel) {
    Bench bench;
    constexpr uint32_t kFrames = 200;
    std::vector<uint64_t> handed;
    bench.run([&](BackDisplaySrv* back, FrontDisplaySrv* front) {
        for (uint32_t n = 0; n < kFrames; n++) {
            // The remainder applies to `n * 37`, so the wait runs from 47000 to 47999 us: 47037
            // for n = 1, 47999 for n = 27, then 47036 for n = 28. The changing step keeps
            // hand-overs from locking to one point of the panel's cycle.
            kova_delay_us(47000 + n * 37 % 1000);
            // Taken before the draw call, so virtual time spent inside that call counts towards
            // the delay.
            handed.push_back(sim::now_us());
            if (back_panel) {
                const auto frame = back_frame(n);
                back_display_draw(back, frame.data());
            } else {
                const auto frame = front_frame(n);
                front_display_draw(front, frame.data());
            }
        }
        // Gives the last frame time to appear before the run ends.
        kova_delay_ms(50);
    });
    const auto& shown = back_panel ? bench.back_shown : bench.front_shown;
    std::vector<double> delays;
    for (uint64_t t : handed) {
        // Picture times are appended in ascending order, which the binary search needs. A
        // hand-over at 1000 us with pictures at 900 and 1500 gives 0.5 ms. Matching is by time
        // alone, and a hand-over with no later picture is left out, so the printed count can be
        // below 200.
        auto it = std::lower_bound(shown.begin(), shown.end(), t);
        if (it != shown.end()) delays.push_back(double(*it - t) / 1000.0);
    }
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays) sum += d;
    std::printf("%-5s panel: hand-over to shown %5.2f ms mean, %5.2f ms min, %5.2f ms max (%zu frames, virtual)\n",
                back_panel ? "back" : "front", sum / double(std::max<size_t>(delays.size(), 1)),
                delays.empty() ? 0 : delays.front(), delays.empty() ? 0 : delays.back(), delays.size());
}

void idle_speed(bool with_gui) {
    Bench bench;
    bench.with_gui = with_gui;
    constexpr uint32_t kSeconds = 120;
    // The limit of 130 virtual seconds leaves room for start-up on top of the 120 idle ones.
    const double wall = bench.run([&](BackDisplaySrv*, FrontDisplaySrv*) { kova_delay_ms(kSeconds * 1000); },
                                  kSeconds + 10);
    std::printf("idle, both displays running%s: %.0f virtual s per wall s (%u virtual s in %.3f wall s)\n",
                with_gui ? " with the GUI" : "", kSeconds / wall, kSeconds, wall);
}

// A label on each display changes every 50 ms for 10 virtual seconds.
void gui_redraw() {
    Bench bench;
    bench.with_gui = true;
    constexpr uint32_t kChanges = 200;
    size_t back_before = 0, front_before = 0;
    const double wall = bench.run([&](BackDisplaySrv*, FrontDisplaySrv*) {
        Gui* gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));
        GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
        // LVGL is not thread-safe, so its calls here are made under the GUI lock.
        gui_lock(gui);
        lv_obj_t* labels[GuiDisplayIdMax];
        for (int d = 0; d < GuiDisplayIdMax; d++) {
            labels[d] = lv_label_create(reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(layer, GuiDisplayId(d))));
            lv_obj_set_style_text_color(labels[d], lv_color_white(), 0);
        }
        gui_unlock(gui);
        // Baselines are subtracted afterwards, which leaves out pictures shown before the label
        // changes begin.
        back_before = bench.back_shown.size();
        front_before = bench.front_shown.size();
        for (uint32_t n = 0; n < kChanges; n++) {
            gui_lock(gui);
            // The text runs from 0% to 100% and wraps at n = 101, so each change differs from the
            // text before it.
            for (lv_obj_t* label : labels) lv_label_set_text_fmt(label, "%u%%", unsigned(n % 101));
            gui_unlock(gui);
            // The wait comes after unlocking; holding the lock through it would keep the GUI from
            // drawing the change.
            kova_delay_ms(50);
        }
    });
    const size_t back = bench.back_shown.size() - back_before, front = bench.front_shown.size() - front_before;
    std::printf("GUI, a label on each display changing every 50 ms: %.1f us wall per change "
                "(%zu back and %zu front pictures shown in %u changes)\n",
                wall * 1e6 / kChanges, back, front, kChanges);
}

}  // namespace

// The last two calls both start the GUI in this one process, which works because `run` shuts LVGL
// down at the end of each such run.
int main() {
    frame_rate(true);
    frame_rate(false);
    hand_over_delay(true);
    hand_over_delay(false);
    idle_speed(false);
    idle_speed(true);
    gui_redraw();
    return 0;
}
