// GUI service: argument checks, the log bridge, key input dispatch through the layers, and the
// whole service over the board's panel models, whose pictures come from the wire traffic.
#include <gui_i.h>
#include <widgets/widget.h>

#include <charger_model.h>
#include <core/kova.h>
#include <hal/i2c.h>
#include <hal/init.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <led_matrix_model.h>
#include <lvgl_test_util.h>
#include <ssd1320_model.h>
#include <storage_fixture.h>
#include <display_services.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// --- Argument checks --------------------------------------------------------------------------

TEST(GuiChecks, LayerAndDisplayIdsAndNullArguments) {
    // Calls that must end in a failed kova_check. The loop below hands each one a zero-filled Gui;
    // cases that need none leave the parameter unnamed.
    struct Case {
        const char* name;
        std::function<void(Gui*)> call;
    } fatal[] = {
        {"layer 4", [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }},
        {"layer of no gui", [](Gui*) { gui_get_layer(nullptr, GuiLayerIdMain); }},
        {"display 2", [](Gui* gui) { gui_layer_get_root_widget(&gui->layers[0], GuiDisplayIdMax); }},
        {"root of no layer", [](Gui*) { gui_layer_get_root_widget(nullptr, GuiDisplayIdFront); }},
        {"lock no gui", [](Gui*) { gui_lock(nullptr); }},
        {"unlock no gui", [](Gui*) { gui_unlock(nullptr); }},
        {"root of layer 4", [](Gui*) { gui_get_layer_root(nullptr, GuiLayerIdMax, GuiDisplayIdFront); }},
        {"null handler", [](Gui* gui) { gui_layer_add_input_callback(&gui->layers[0], nullptr, nullptr); }},
        {"remove unknown handler",
         [](Gui* gui) { gui_layer_remove_input_callback(&gui->layers[0], [](const InputEvent*, void*) { return true; }); }},
        {"input for another object",
         [](Gui* gui) {
             sim::SystemScope system;
             gui->input_queue = kova_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
             int other;
             // Just the address of other matters: the callback has to compare it with the input
             // queue and stop before it reads an event.
             gui_input_queue_callback(&other, gui);
         }},
        {"input without context", [](Gui* gui) { gui_input_queue_callback(gui->input_queue, nullptr); }},
    };
    for(const Case& c : fatal) {
        // A fresh Gui and a fresh run for each case, since the failed check ends the run and the
        // queue case changes the Gui.
        Gui gui{};
        auto result = test::run_in_system([&] { c.call(&gui); });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << c.name << ": " << result.outcome.message;
    }

    Gui gui{};
    // The pointer is a marker that is compared and not followed. The largest valid ids, layer 3
    // and display 1, show that the range checks do not reject the last entry.
    gui.layers[GuiLayerIdBottom].root_objs[GuiDisplayIdBack] = reinterpret_cast<lv_obj_t*>(&gui);
    EXPECT_EQ(gui_get_layer(&gui, GuiLayerIdBottom), &gui.layers[GuiLayerIdBottom]);
    EXPECT_EQ(gui_layer_get_root_widget(&gui.layers[GuiLayerIdBottom], GuiDisplayIdBack),
              reinterpret_cast<Widget*>(&gui));
}

// --- Log bridge -------------------------------------------------------------------------------

TEST(GuiLog, LibraryLinesLoseOneTrailingCharacterAndMapTheirLevel) {
    // The bridge cuts the last character whatever it is, because the library ends its lines itself
    // and the logger adds its own line end. So "no line end!" loses its mark, a text with two line
    // ends keeps one, and "x" becomes an empty message.
    struct Case {
        lv_log_level_t level;
        const char* text;
        const char* line;  // letter and message as logged
    } cases[] = {
        {LV_LOG_LEVEL_WARN, "[Warn]\t(1.000)\t refr: slow\n", "[W][Gui] \033[0m[Warn]\t(1.000)\t refr: slow\r\n"},
        {LV_LOG_LEVEL_ERROR, "no line end!", "[E][Gui] \033[0mno line end\r\n"},
        {LV_LOG_LEVEL_INFO, "two\n\n", "[I][Gui] \033[0mtwo\n\r\n"},
        {LV_LOG_LEVEL_TRACE, "trace\n", "[D][Gui] \033[0mtrace\r\n"},
        {LV_LOG_LEVEL_USER, "user\n", "[D][Gui] \033[0muser\r\n"},
        {LV_LOG_LEVEL_WARN, "x", "[W][Gui] \033[0m\r\n"},
    };
    test::RunConfig config;
    // Needed for the two cases that come out at level D.
    config.debug_log = true;
    for(const Case& c : cases) {
        auto result = test::run_system([&] { gui_log_callback(c.level, c.text); }, config);
        test::expect_finished(result);
        EXPECT_NE(result.console.find(c.line), std::string::npos) << c.text << " gave: " << result.console;
    }
    // The library itself reaches the bridge through its own log call.
    auto result = test::run_system([] {
        lv_log_register_print_cb(gui_log_callback);
        LV_LOG_WARN("value %d", 7);
        lv_log_register_print_cb(nullptr);
    });
    EXPECT_NE(result.console.find("[W][Gui] \033[0m[Warn]"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("value 7 \t(in gui_test.cpp line #"), std::string::npos) << result.console;
    // The logger ends a line with \r\n; a \n right before it would be the library's own line end
    // left in place.
    EXPECT_EQ(result.console.find("\n\r\n"), std::string::npos) << "line end kept";
}

// --- Input dispatch over a GUI without panels -------------------------------------------------

// The layers of a GUI whose displays have no buffers: enough for input dispatch.
Gui* bare_gui() {
    sim::SystemScope system;
    lv_init();
    // Zero-filled, so the event loop, draw buffers and handler lists start out null; the tests
    // call the callbacks by hand instead of through a loop.
    Gui* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->input_queue = kova_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    // Creating a display also creates its system, top and bottom layers, which the roots below are
    // taken from. The sizes are those of the two panels.
    gui->displays[GuiDisplayIdFront].lv_display = lv_display_create(72, 16);
    gui->displays[GuiDisplayIdBack].lv_display = lv_display_create(160, 80);
    for(int l = 0; l < GuiLayerIdMax; l++) {
        for(int d = 0; d < GuiDisplayIdMax; d++) {
            gui->layers[l].root_objs[d] =
                gui_get_layer_root(gui->displays[d].lv_display, GuiLayerId(l), GuiDisplayId(d));
        }
    }
    return gui;
}

// Ends the run (lvt::stopped counts that as finishing).
void end_library() {
    sim::SystemScope system;
    lvt::stop_library();
}

// Who received which event, and who consumes.
struct Journal {
    std::vector<std::string> entries;
    std::set<std::string> consumers;
    std::map<const Widget*, std::string> widget_names;

    // The entry is written before the decision, so a receiver that consumes is listed too. Entries
    // look like "top-f#1": the name and the event's sequence number.
    bool receive(const std::string& name, const InputEvent* event) {
        sim::HostScope host;
        entries.push_back(name + "#" + std::to_string(event->sequence_number));
        return consumers.count(name) > 0;
    }
};
// Global because the widget callback has no context argument. A test must set it before the first
// event and clear it at its end; the callbacks follow it without a check.
Journal* journal;

bool widget_feed(Widget* widget, const InputEvent* event) {
    // at() throws for a widget without a name, so an event that reaches an unexpected widget does
    // not pass unnoticed.
    return journal->receive(journal->widget_names.at(widget), event);
}

// The context of an input handler. It has to outlive the run, because the layer keeps the pointer.
struct Handler {
    std::string name;
};

bool handler_feed(const InputEvent* event, void* context) {
    return journal->receive(static_cast<Handler*>(context)->name, event);
}

void post(Gui* gui, uint32_t sequence_number) {
    const InputEvent event = {InputKeyOk, InputTypeShort, 0, sequence_number};
    // No waiting: this queue is drained by the test's own call to the dispatcher, so blocking on a
    // full queue of 16 would hang the test.
    EXPECT_EQ(kova_message_queue_put(gui->input_queue, &event, 0), KovaStatusOk);
}

std::vector<std::string> seq(std::initializer_list<const char*> names, uint32_t n) {
    std::vector<std::string> out;
    for(const char* name : names) out.push_back(std::string(name) + "#" + std::to_string(n));
    return out;
}

TEST(GuiInput, LayersInOrderWidgetsBeforeHandlersFirstConsumerStops) {
    // The rule behind the rows: in each layer the widgets hear the event first, then the handlers,
    // and consumption takes effect at the end of such a group. With top-f consuming, top-b still
    // hears the event, but top-h1, top-h2 and the layers below do not.
    struct Case {
        std::set<std::string> consumers;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, seq({"sys-h", "top-f", "top-b", "top-h1", "top-h2", "main-f", "main-h", "bot-h"}, 1)},
        {{"top-f"}, seq({"sys-h", "top-f", "top-b"}, 1)},          // all widgets of the layer, no handlers
        {{"top-h1"}, seq({"sys-h", "top-f", "top-b", "top-h1", "top-h2"}, 1)},  // all handlers
        {{"sys-h"}, seq({"sys-h"}, 1)},
        {{"main-f", "bot-h"}, seq({"sys-h", "top-f", "top-b", "top-h1", "top-h2", "main-f"}, 1)},
    };
    Journal j;
    journal = &j;
    // Journal and handlers live outside the run, because the callbacks hold pointers to them until
    // it ends.
    Handler sys_h{"sys-h"}, top_h1{"top-h1"}, top_h2{"top-h2"}, main_h{"main-h"}, bot_h{"bot-h"};
    auto result = test::run_in_system([&] {
        Gui* gui = bare_gui();
        {
            sim::SystemScope system;
            auto widget = [&](GuiLayerId layer, GuiDisplayId display, const char* name) {
                Widget* w = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, layer), display));
                widget_set_input_feed_callback(w, widget_feed);
                sim::HostScope host;
                j.widget_names[w] = name;
            };
            // Back root first: the front root's widgets still come first.
            widget(GuiLayerIdTop, GuiDisplayIdBack, "top-b");
            lv_obj_create(gui->layers[GuiLayerIdTop].root_objs[GuiDisplayIdFront]);  // not a widget: skipped
            widget(GuiLayerIdTop, GuiDisplayIdFront, "top-f");
            widget(GuiLayerIdMain, GuiDisplayIdFront, "main-f");
            // Handlers are called in the order they were added, which is why top-h1 comes before
            // top-h2 in the expected lists.
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdSystem), handler_feed, &sys_h);
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdTop), handler_feed, &top_h1);
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdTop), handler_feed, &top_h2);
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), handler_feed, &main_h);
            gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), handler_feed, &bot_h);
        }
        for(const Case& c : cases) {
            j.entries.clear();
            j.consumers = c.consumers;
            post(gui, 1);
            sim::SystemScope system;
            gui_input_queue_callback(gui->input_queue, gui);
            sim::HostScope host;
            EXPECT_EQ(j.entries, c.expected) << "consumers: " << c.consumers.size();
        }

        // A batch is dispatched in one call, in queue order; a removed handler hears nothing.
        j.entries.clear();
        // top-h2 consumes, so the events stop at the top layer, and the main and bottom layers are
        // missing from the expected list.
        j.consumers = {"top-h2"};
        {
            sim::SystemScope system;
            // Removal goes by function alone, and both top handlers share handler_feed. The first
            // match, top-h1, is removed and top-h2 stays.
            gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), handler_feed);
        }
        for(uint32_t n = 1; n <= 3; n++) post(gui, n);
        {
            sim::SystemScope system;
            // One call must empty the queue: three events with four receivers each make twelve
            // entries, those of event 1 before those of event 2.
            gui_input_queue_callback(gui->input_queue, gui);
        }
        std::vector<std::string> expected;
        for(uint32_t n = 1; n <= 3; n++) {
            for(auto& e : seq({"sys-h", "top-f", "top-b", "top-h2"}, n)) expected.push_back(e);
        }
        EXPECT_EQ(j.entries, expected);
        EXPECT_EQ(kova_message_queue_get_count(gui->input_queue), 0u);

        // Nothing queued: the dispatcher only takes and releases the lock.
        j.entries.clear();
        {
            sim::SystemScope system;
            gui_input_queue_callback(gui->input_queue, gui);
            // Tries the library lock without waiting, to see that the empty dispatch left it free;
            // lv_unlock then ends this test's own hold.
            EXPECT_EQ(lv_lock_isr(), LV_RESULT_OK);
            lv_unlock();
        }
        EXPECT_TRUE(j.entries.empty());
        end_library();
    });
    test::expect_finished(lvt::stopped(result));
    journal = nullptr;
}

// --- The whole service over the panel models --------------------------------------------------

std::vector<GuiDisplayId>* observed;

class GuiServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        card_.write("ext/apps_data/front_display/config.json", "{\"brightness\": 100}");
        board::configure({});
        charger::attach({});
        back_panel_.attach();
        front_panel_.attach();
    }
    void TearDown() override {
        back_panel_.detach();
        front_panel_.detach();
        charger::detach();
        board::configure({});
        // The observer is set without naming a Gui, so it would otherwise stay in place for the
        // next test.
        gui_set_flush_observer(nullptr);
    }

    // Storage, power, both displays and the GUI, started as the service table does.
    Gui* start() {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        kova_hal_i2c_init();
        storage_test::start_storage(card_.path());
        sim::SystemScope system;
        test::start_display_services();
        return static_cast<Gui*>(kova_record_open(RECORD_GUI));
    }

    // Ends the run; the library starts afresh in the next one (lvt::stopped counts that as finishing).
    void stop(Gui* gui) {
        sim::SystemScope system;
        // The lock is taken and kept: the GUI thread must not be drawing while the library is
        // stopped.
        gui_lock(gui);
        lvt::stop_library();
    }

    std::vector<uint8_t> back_picture() {
        sim::HostScope host;
        return back_panel_.picture();
    }
    std::vector<uint8_t> front_picture() {
        sim::HostScope host;
        return front_panel_.picture();
    }

    storage_test::TempCard card_;
    oled::Ssd1320Model back_panel_;
    ledmatrix::LedMatrixModel front_panel_;
};

lv_area_t size_of(lv_obj_t* obj) {
    // The library works out positions lazily. Without this call a label just created and centred
    // would still report old coordinates. The caller must hold the library lock.
    lv_obj_update_layout(obj);
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return a;
}

TEST_F(GuiServiceTest, LayerRootsOnBothDisplays) {
    auto result = test::run_in_system([&] {
        Gui* gui = start();
        sim::SystemScope system;
        gui_lock(gui);
        for(int d = 0; d < GuiDisplayIdMax; d++) {
            lv_display_t* display = gui->displays[d].lv_display;
            // Listed in the order of GuiLayerId, so the index l fits both tables; the main layer
            // is the active screen.
            lv_obj_t* expected[GuiLayerIdMax] = {lv_display_get_layer_sys(display), lv_display_get_layer_top(display),
                                                 lv_display_get_screen_active(display),
                                                 lv_display_get_layer_bottom(display)};
            for(int l = 0; l < GuiLayerIdMax; l++) {
                lv_obj_t* root = reinterpret_cast<lv_obj_t*>(
                    gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerId(l)), GuiDisplayId(d)));
                ASSERT_NE(root, nullptr);
                EXPECT_FALSE(lv_obj_has_flag(root, LV_OBJ_FLAG_SCROLLABLE)) << "layer " << l << " display " << d;
                if(l == GuiLayerIdMain && d == GuiDisplayIdBack) {
                    // On the back display the main root is a plain object placed on the screen,
                    // not the screen itself.
                    EXPECT_EQ(lv_obj_get_parent(root), expected[l]);
                    EXPECT_TRUE(lv_obj_has_class(root, &lv_obj_class));
                } else {
                    EXPECT_EQ(root, expected[l]) << "layer " << l << " display " << d;
                }
            }
        }
        lv_area_t back_main = size_of(gui->layers[GuiLayerIdMain].root_objs[GuiDisplayIdBack]);
        lv_area_t front_main = size_of(gui->layers[GuiLayerIdMain].root_objs[GuiDisplayIdFront]);
        EXPECT_EQ(lv_display_get_color_format(gui->displays[GuiDisplayIdFront].lv_display), LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(lv_display_get_color_format(gui->displays[GuiDisplayIdBack].lv_display), LV_COLOR_FORMAT_L8);
        // Released here because stop() takes the lock again.
        gui_unlock(gui);
        sim::HostScope host;
        // 160 columns less the margin of 12; the full height of 80 is kept.
        EXPECT_EQ(lv_area_get_width(&back_main), 148);
        EXPECT_EQ(lv_area_get_height(&back_main), 80);
        EXPECT_EQ(lv_area_get_width(&front_main), 72);
        EXPECT_EQ(lv_area_get_height(&front_main), 16);
        stop(gui);
    });
    test::expect_finished(lvt::stopped(result));
}

void observe(GuiDisplayId display_id, lv_display_t*) {
    sim::HostScope host;
    observed->push_back(display_id);
}

// Pixels of `after` that differ from `before`, as the box around them (x1, y1, x2, y2), or empty.
std::vector<int> changed_box(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int width,
                             int bytes_per_pixel) {
    // Start values that the first differing byte replaces; x2 still at -1 after the loop means
    // that nothing differs.
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
    for(size_t i = 0; i < after.size(); i++) {
        if(before[i] == after[i]) continue;
        // The bytes of one pixel share a position: in the front picture bytes 219 to 221 are pixel
        // 73, at x = 1, y = 1 with a width of 72.
        const int pixel = int(i) / bytes_per_pixel;
        const int x = pixel % width, y = pixel / width;
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
    }
    if(x2 < 0) return {};
    return {x1, y1, x2, y2};
}

bool within(const std::vector<int>& box, const lv_area_t& area) {
    // Edges are inclusive on both sides, as in lv_area_t. An empty box fails, so a label that did
    // not reach the panel does not pass.
    return box.size() == 4 && box[0] >= area.x1 && box[1] >= area.y1 && box[2] <= area.x2 && box[3] <= area.y2;
}

TEST_F(GuiServiceTest, LabelsDrawnReachBothPanels) {
    std::vector<GuiDisplayId> flushes;
    observed = &flushes;
    std::vector<uint8_t> back_before, back_after, front_before, front_after;
    lv_area_t back_label{}, front_label{};
    auto result = test::run_in_system([&] {
        Gui* gui = start();
        // Set after start(), when observed already points at the vector; flushes from before this
        // call are not counted.
        gui_set_flush_observer(observe);
        kova_delay_ms(200);  // the first frames are on the glass
        // Taken before the labels exist, so that the later difference holds the label pixels and
        // nothing else.
        back_before = back_picture();
        front_before = front_picture();
        {
            sim::SystemScope system;
            gui_lock(gui);
            GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
            lv_obj_t* back = lv_label_create(main->root_objs[GuiDisplayIdBack]);
            lv_label_set_text(back, "Hi");
            lv_obj_set_style_text_color(back, lv_color_white(), 0);
            lv_obj_center(back);
            lv_obj_t* front = lv_label_create(main->root_objs[GuiDisplayIdFront]);
            lv_label_set_text(front, "OK");
            lv_obj_set_style_text_color(front, lv_color_white(), 0);  // plain labels are unthemed: black
            back_label = size_of(back);
            front_label = size_of(front);
            gui_unlock(gui);
        }
        // Rendering happens on the GUI thread after the unlock, so this leaves time for several
        // ticks of 8 ms and for both transfers.
        kova_delay_ms(100);
        back_after = back_picture();
        front_after = front_picture();
        stop(gui);
    });
    test::expect_finished(lvt::stopped(result));
    observed = nullptr;
    const auto back_box = changed_box(back_before, back_after, oled::kWidth, 1);
    const auto front_box = changed_box(front_before, front_after, ledmatrix::kWidth, 3);
    EXPECT_TRUE(within(back_box, back_label)) << "back changes outside the label";
    EXPECT_TRUE(within(front_box, front_label)) << "front changes outside the label";
    // At least one flush for each display; the exact number depends on timing, so it is not
    // checked.
    EXPECT_EQ(std::count(flushes.begin(), flushes.end(), GuiDisplayIdFront) > 0, true);
    EXPECT_EQ(std::count(flushes.begin(), flushes.end(), GuiDisplayIdBack) > 0, true);
    EXPECT_EQ(back_panel_.warnings(), 0u);
    EXPECT_EQ(front_panel_.warnings(), 0u);
}

// Ends in a crash: the only run of its test, since the library stays started.
TEST(GuiFlush, AFrameOutsideTheDrawBufferIsFatal) {
    auto result = test::run_in_system([] {
        Gui* gui = bare_gui();
        sim::SystemScope system;
        GuiDisplay* display = &gui->displays[GuiDisplayIdBack];
        uint8_t buffer[16];
        // The display's draw buffer is one array and the pixels passed in are another, which is
        // the case the callback must refuse.
        display->draw_buffer = buffer;
        // The callback finds its GuiDisplay through the display's user data, which bare_gui does
        // not set.
        lv_display_set_user_data(display->lv_display, display);
        // Both corners are inclusive, so this is an area of 2 by 2 pixels, small enough that the
        // pointer is what trips the check.
        lv_area_t area = {0, 0, 1, 1};
        uint8_t other[16];
        gui_flush_back_callback(display->lv_display, &area, other);
    });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
}

}  // namespace
