// Wall time per frame of the updater's install scene on each panel: the scene is built on both
// displays with the GUI and both display services running, the other display's part removed, and
// the percentage changes every 50 ms. Prints its figures.
#include <back_display/back_display.h>
#include <front_display/front_display.h>
#include <gui/gui.h>
#include <power/power.h>
#include <scenes/update_executor_scenes.h>
#include <update_executor_i.h>

#include <charger_model.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <led_matrix_model.h>
#include <ssd1320_model.h>
#include <storage_fixture.h>
#include <display_services.h>
#include <system_run.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
// 200 changes 50 ms apart make 10 virtual seconds. The final printf repeats the step as 0.05, so
// change it together with the delay in the loop.
constexpr uint32_t kChanges = 200;

void install_scene_frames(GuiDisplayId panel) {
    storage_test::TempCard card;
    board::configure({});
    charger::attach({});
    oled::Ssd1320Model back_panel;
    ledmatrix::LedMatrixModel front_panel;
    back_panel.attach();
    front_panel.attach();
    size_t shown[GuiDisplayIdMax] = {0, 0};
    back_panel.set_picture_sink([&](uint64_t, const uint8_t*) { shown[GuiDisplayIdBack]++; });
    front_panel.set_picture_sink([&](uint64_t, const uint8_t*) { shown[GuiDisplayIdFront]++; });
    double wall = 0;
    test::RunConfig config;
    config.max_time_us = 600ull * 1000000;
    auto result = test::run_in_system(
        [&] {
            kova_hal_init_early();
            kova_hal_spi_config_init();
            kova_hal_i2c_init();
            storage_test::start_storage(card.path());
            sim::SystemScope system;
            test::start_display_services();
            UpdateExecutor executor{};
            executor.gui = static_cast<Gui*>(kova_record_open(RECORD_GUI));
            executor.scene_manager =
                scene_manager_alloc(update_executor_scenes, UpdateExecutorSceneIdsCount, &executor);
            gui_lock(executor.gui);
            GuiLayer* layer = gui_get_layer(executor.gui, GuiLayerIdMain);
            executor.back_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
            executor.front_container = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
            gui_unlock(executor.gui);
            scene_manager_next_scene(executor.scene_manager, UpdateExecutorSceneIdInstall);
            gui_lock(executor.gui);
            widget_set_hidden(panel == GuiDisplayIdBack ? executor.front_container : executor.back_container,
                              true);
            gui_unlock(executor.gui);
            executor.update_status = "Writing flash";
            kova_delay_ms(200);
            shown[0] = shown[1] = 0;
            const auto start = Clock::now();
            for (uint32_t n = 1; n <= kChanges; n++) {
                executor.update_percent = uint8_t(n % 101);
                scene_manager_handle_custom_event(executor.scene_manager, 0);
                kova_delay_ms(50);
            }
            wall = std::chrono::duration<double>(Clock::now() - start).count();
            gui_lock(executor.gui);
            // The library starts afresh in the next run of this process. Stopping it deletes its
            // render thread, which the OS layer refuses by ending the run.
            lv_deinit();
        },
        config);
    if (result.outcome.kind != sim::OutcomeKind::Finished &&
        !test::crashed_with(result, "KovaOsal: Cannot delete threads"))
        std::fprintf(stderr, "scenes_bench: run ended: %s\n", result.outcome.message.c_str());
    back_panel.detach();
    front_panel.detach();
    charger::detach();
    std::printf(
        "install scene, %s panel: %.1f us wall per frame (%zu frames shown for %u percentage changes "
        "in %.1f virtual s, %.3f s wall)\n",
        panel == GuiDisplayIdBack ? "back " : "front", wall * 1e6 / double(std::max<size_t>(shown[panel], 1)),
        shown[panel], kChanges, kChanges * 0.05, wall);
}

}  // namespace

int main() {
    install_scene_frames(GuiDisplayIdBack);
    install_scene_frames(GuiDisplayIdFront);
    return 0;
}
