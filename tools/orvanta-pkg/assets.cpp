// The updater's icons and spinners. Icons are pixel art; the spinners are drawn from geometry with
// 8 x 8 samples per pixel, then rounded to the 16 grey levels of the back panel.
#include "assets.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace pkg {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgba {
    uint8_t r, g, b, a;
};

// Pixel art: '.' is transparent, a hex digit n is an opaque grey of level n (of 15), other letters
// come from `colours`.
Picture pixel_art(const std::vector<std::string>& rows, const std::map<char, Rgba>& colours = {}) {
    Picture p;
    p.height = uint32_t(rows.size());
    p.width = uint32_t(rows.at(0).size());
    for(const std::string& row : rows) {
        if(row.size() != p.width) fail(70, "pixel art rows of different lengths");
        for(char c : row) {
            Rgba px{0, 0, 0, 0};
            if(auto it = colours.find(c); it != colours.end()) {
                px = it->second;
            } else if(c != '.') {
                int level = c <= '9' ? c - '0' : c - 'A' + 10;
                uint8_t v = uint8_t(level * 17);
                px = {v, v, v, 255};
            }
            p.rgba.insert(p.rgba.end(), {px.r, px.g, px.b, px.a});
        }
    }
    return p;
}

// Coverage of `inside` over each pixel, as white of that level (rounded to 16 levels) with full alpha
// where anything is covered, so the picture looks the same on black with or without its alpha.
Picture draw(uint32_t w, uint32_t h, const std::function<double(double, double)>& level, Rgba tint) {
    constexpr int kSamples = 8;
    Picture p;
    p.width = w;
    p.height = h;
    for(uint32_t y = 0; y < h; y++) {
        for(uint32_t x = 0; x < w; x++) {
            double sum = 0;
            for(int j = 0; j < kSamples; j++) {
                for(int i = 0; i < kSamples; i++) {
                    sum += level(x + (i + 0.5) / kSamples, y + (j + 0.5) / kSamples);
                }
            }
            double v = std::lround(sum / (kSamples * kSamples) * 15) / 15.0;
            auto channel = [&](uint8_t c) { return uint8_t(std::lround(c * v)); };
            p.rgba.insert(p.rgba.end(),
                          {channel(tint.r), channel(tint.g), channel(tint.b), uint8_t(v > 0 ? tint.a : 0)});
        }
    }
    return p;
}

// A downward arrow into a tray.
Picture install_back_12x12() {
    return pixel_art({
        ".....FF.....",
        ".....FF.....",
        ".....FF.....",
        ".....FF.....",
        ".....FF.....",
        "..FFFFFFFF..",
        "..5FFFFFF5..",
        "9..5FFFF5..9",
        "9...5FF5...9",
        "9....55....9",
        "9..........9",
        "999999999999",
    });
}

// A disc with a cross cut out of it.
Picture fail_back_12x12() {
    return pixel_art({
        "...7CFFC7...",
        ".1CFFFFFFC1.",
        ".CFFFFFFFFC.",
        "7FF.7FF7.FF7",
        "CFF7.77.7FFC",
        "FFFF7..7FFFF",
        "FFFF7..7FFFF",
        "CFF7.77.7FFC",
        "7FF.7FF7.FF7",
        ".CFFFFFFFFC.",
        ".1CFFFFFFC1.",
        "...7CFFC7...",
    });
}

// A bold red cross for the LED matrix.
Picture fail_front_8x8() {
    return pixel_art({
        "RR....RR",
        "RRR..RRR",
        ".RRRRRR.",
        "..RRRR..",
        "..RRRR..",
        ".RRRRRR.",
        "RRR..RRR",
        "RR....RR",
    }, {{'R', {255, 32, 32, 255}}});
}

// A ring with a bright head turning clockwise and a tail fading into a dim track (the larger `fade`,
// the shorter the tail looks).
std::vector<Picture> spinner(uint32_t size, double outer, double inner, double fade, int frames) {
    std::vector<Picture> out;
    for(int k = 0; k < frames; k++) {
        double head = 2 * kPi * k / frames;
        out.push_back(draw(size, size, [=](double x, double y) {
            double c = size / 2.0, r = std::hypot(x - c, y - c);
            if(r < inner || r > outer) return 0.0;
            double behind = std::fmod(head - std::atan2(y - c, x - c) + 4 * kPi, 2 * kPi) / (2 * kPi);
            double tail = std::pow(std::max(0.0, 1 - behind / 0.75), fade);
            return 0.12 + 0.88 * tail;
        }, {255, 255, 255, 255}));
    }
    return out;
}

constexpr int kSpinnerFrames = 12;
constexpr uint32_t kSpinnerFps = 12;  // one turn a second

}  // namespace

std::vector<DrawnAsset> draw_updater_assets() {
    return {
        {"install_back_12x12", {install_back_12x12()}},
        {"fail_back_12x12", {fail_back_12x12()}},
        {"fail_front_8x8", {fail_front_8x8()}},
        {"spinner_back_16x16", spinner(16, 7.6, 4.6, 2.0, kSpinnerFrames)},
        {"spinner_front_8x8", spinner(8, 4.0, 1.9, 1.0, kSpinnerFrames)},
    };
}

std::vector<AssetFile> updater_assets() {
    const std::string images = "apps_assets/updater/images/", animations = "apps_assets/updater/animations/";
    std::vector<AssetFile> files;
    for(const DrawnAsset& asset : draw_updater_assets()) {
        if(asset.frames.size() == 1) {
            // Icons keep their transparency: ARGB8888 draws on any background of either panel.
            files.push_back({images + asset.name + ".bin",
                             encode_image(asset.frames[0], ImageFormat::ARGB8888, asset.name)});
        } else {
            bool front = asset.name.find("front") != std::string::npos;
            files.push_back({animations + asset.name + ".anim",
                             encode_anim(asset.frames, kSpinnerFps, front ? AnimFormat::RGB888 : AnimFormat::L8)});
        }
    }
    return files;
}

void write_assets(const fs::path& out) {
    std::error_code error;
    if(fs::exists(out, error) && !fs::is_directory(out, error)) {
        fail(kExitCantCreate, "'" + out.string() + "' is not a folder");
    }
    Transaction transaction;
    for(const AssetFile& file : updater_assets()) {
        fs::path target = out / file.path;
        transaction.make_dirs(target.parent_path());
        if(fs::is_directory(target, error)) fail(kExitCantCreate, "'" + target.string() + "' is a folder");
        fs::path temp = transaction.temp_file(target);
        write_bytes(temp, file.bytes.data(), file.bytes.size());
        transaction.install(temp, target);
    }
    transaction.commit();
}

}  // namespace pkg
