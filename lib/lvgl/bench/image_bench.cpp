// Cost of the image decoders and the font reader: the library keeps no image cache, so every
// redraw of a picture opens and decodes its file again through the storage driver. Prints virtual
// time (the simulated card and storage service) and wall time per decode, the system heap a decode
// takes at its peak, and the wall time of glyph lookups.
#include <core/kova.h>
#include <kernel/sim.h>
#include <lv_fs_storage.h>
#include <lvgl.h>
#include <lvgl_private.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Times repeated decoding of small image files and repeated glyph lookups, and prints averages.
// For each picture, measure puts the file on a temporary card, starts a simulated system three
// times and decodes the file kRounds times in each; the run's body hands its totals back through
// static variables. The glyph loop runs directly on the host, outside the simulated system. One
// picture is built in memory, the other by an external command, and is left out if that command
// fails.
constexpr int kRounds = 200;

// Totals of one run over kRounds decodes; the division per decode happens when they are printed.
struct Figures {
    bool ok = false;
    uint64_t virtual_us = 0;
    double wall_s = 0;
    size_t heap_peak = 0;
};

std::string bin_icon() {
    // An initializer list keeps the zero bytes, at which a string literal would end. These 12
    // bytes are followed by 144 = 12 x 12 pixel bytes, one for each pixel.
    std::string file = {0x19, 6, 0, 0, 12, 0, 12, 0, 12, 0, 0, 0};
    for (int i = 0; i < 144; i++) file += char(i);
    return file;
}

void measure(const char* label, const std::string& card_file, const std::string& content) {
    storage_test::TempCard card;
    card.write(card_file, content);
    static Figures figures;
    static std::string path;
    static const std::string* card_path;
    // The statics survive from one call to the next, so the figures of the previous picture are
    // cleared.
    figures = {};
    path = "/" + card_file;
    // Points into card, which must therefore stay alive through the three runs.
    card_path = &card.path();
    // The best of three runs, so that the first run's warm-up does not count.
    double best_wall = 1e9;
    test::RunResult result;
    for (int attempt = 0; attempt < 3; attempt++) {
        result = test::run_system([] {
            // Storage has to be running before the file driver and decoder that read through it
            // are used.
            storage_test::start_storage(*card_path);
            lv_fs_init();
            lv_storage_driver_init();
            // The zeros are cache sizes: with a cache, later rounds could skip the file and the
            // average would no longer show a full decode.
            lv_image_decoder_init(0, 0);
            // This is the lowest free heap so far, which can only fall. Reading it after setup
            // keeps the setup's own use out of the result.
            size_t free_before = xPortGetMinimumEverFreeHeapSize();
            uint64_t start = sim::now_us();
            auto wall_start = std::chrono::steady_clock::now();
            figures.ok = true;
            for (int i = 0; i < kRounds; i++) {
                lv_image_decoder_dsc_t dsc;
                if (lv_image_decoder_open(&dsc, path.c_str(), nullptr) != LV_RESULT_OK) {
                    figures.ok = false;
                    // A failed open leaves nothing to close, so the round is skipped; the cleared
                    // flag makes the whole measurement report failure.
                    continue;
                }
                if (!dsc.decoded) {  // a .bin file: its rows, as the renderer reads them
                    // Area corners are inclusive: a picture 12 wide spans 0 to 11.
                    const lv_area_t full = {0, 0, int32_t(dsc.header.w) - 1, int32_t(dsc.header.h) - 1};
                    // LV_COORD_MIN marks that no part has been read yet; each call then moves the
                    // area on to the next row.
                    lv_area_t part = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
                    int32_t rows = 0;
                    while (lv_image_decoder_get_area(&dsc, &full, &part) == LV_RESULT_OK) rows++;
                    // Each successful call counts as one row, so a picture 12 high must give 12;
                    // fewer means that reading stopped early.
                    if (rows != int32_t(dsc.header.h)) figures.ok = false;
                }
                // Without the close, memory would pile up over the rounds and the heap peak would
                // show their sum.
                lv_image_decoder_close(&dsc);
            }
            figures.virtual_us = sim::now_us() - start;
            figures.wall_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            size_t free_after = xPortGetMinimumEverFreeHeapSize();
            // Going from 100000 to 97000 free bytes gives a peak of 3000. If decoding never went
            // below the earlier low, the result is 0.
            figures.heap_peak = free_before > free_after ? free_before - free_after : 0;
            // Undone within the run, as the next attempt sets everything up again.
            lv_image_decoder_deinit();
            lv_fs_deinit();
        });
        best_wall = std::min(best_wall, figures.wall_s);
    }
    if (result.outcome.kind != sim::OutcomeKind::Finished || !figures.ok) {
        std::printf("%s: decoding failed (%s)\n", label, result.outcome.message.c_str());
        return;
    }
    // Wall time is the best run's, while virtual time and heap are from the last one. A best run
    // of 0.01 s gives 0.01 * 1e6 / 200 = 50 us per decode.
    std::printf("%-28s %8.1f us virtual, %7.1f us wall per decode; system heap at peak %zu bytes\n", label,
                double(figures.virtual_us) / kRounds, best_wall * 1e6 / kRounds, figures.heap_peak);
}

// Needs the convert command of ImageMagick; if it fails, the empty result tells main to skip this
// picture.
std::string png_icon() {
    std::string path = std::filesystem::temp_directory_path() / "orvanta-image-bench.png";
    std::string cmd = "convert -size 12x12 gradient:white-black PNG32:" + path;
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string png((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return png;
}

void glyphs() {
    const std::string text = "Installing 42% Update failed Restarting device...";
    std::vector<uint8_t> pixels(18 * 18);
    lv_draw_buf_t buf{};
    buf.data = pixels.data();
    buf.data_size = uint32_t(pixels.size());
    const lv_font_t* fonts[] = {&lv_font_ark_regular_10, &lv_font_ark_regular_20, &lv_font_tiny5_8};
    for (const lv_font_t* font : fonts) {
        auto start = std::chrono::steady_clock::now();
        constexpr int kLoops = 20000;
        // Using a pixel of each bitmap, and printing the sum's low bit, keeps the compiler from
        // dropping the work as unused.
        unsigned sum = 0;
        for (int i = 0; i < kLoops; i++) {
            for (char c : text) {
                lv_font_glyph_dsc_t dsc;
                // The cast stops a negative char from turning into a huge code point. The final 0
                // means no next letter, so kerning plays no part.
                if (lv_font_get_glyph_dsc(font, &dsc, uint8_t(c), 0) && lv_font_get_glyph_bitmap(&dsc, &buf))
                    sum += pixels[0];
            }
        }
        double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        // The text has 49 characters, so the time is divided by 20000 * 49 = 980000 lookups for
        // each font.
        std::printf("glyph lookup + bitmap, line height %2d: %6.1f ns per character (%u)\n",
                    int(font->line_height), ns / (kLoops * double(text.size())), sum & 1);
    }
}

}  // namespace

int main() {
    measure("install_back_12x12.bin (L8)", "ext/apps_assets/updater/images/install_back_12x12.bin",
            bin_icon());
    std::string png = png_icon();
    if (!png.empty()) measure("12 x 12 PNG (RGBA)", "ext/apps_assets/updater/images/icon_12x12.png", png);
    glyphs();
    return 0;
}
