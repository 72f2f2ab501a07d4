#pragma once
// Starts the power service, both display services and (with `with_gui`) the GUI with the names,
// application ids and stacks of the service table, for tests and benchmarks that run system code.
// Call it inside a system run, after storage is started.
#include <back_display/back_display.h>
#include <core/kova.h>
#include <front_display/front_display.h>
#include <gui/gui.h>
#include <power/power.h>

namespace test {

inline void start_display_services(bool with_gui = true) {
    auto service = [](const char* name, const char* appid, uint32_t stack, KovaThreadCallback fn) {
        KovaThread* thread = kova_thread_alloc_service(name, stack, fn, nullptr);
        kova_thread_set_appid(thread, appid);
        kova_thread_start(thread);
    };
    service("PowerSrv", "power_srv", 2048, power_srv_app);
    service("BackDisplaySrv", "back_display", 4096, back_display_srv);
    service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
    if (with_gui) service("Gui", "gui", 8192, gui_srv);
}

}  // namespace test
