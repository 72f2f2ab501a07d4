// PNG pictures of each panel and the GIF movie of both.
#include "screens.h"

#include <gif_lib.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace screens {

namespace {

constexpr uint8_t kBoard[3] = {18, 18, 20};  // the dark face around the lit pixels
// Above 2, so render_back leaves a gap between pixels.
constexpr int kBackScale = 4;
constexpr int kFrontScale = 8;
// Movie layout: the front matrix above the back panel.
constexpr int kMovieBackScale = 3;
constexpr int kMovieFrontScale = 6;
constexpr int kMovieGap = 8;
constexpr int kMovieWidth = kBackWidth * kMovieBackScale;
constexpr int kMovieFrontTop = kMovieGap;
// Centres the front matrix over the back panel, whose width sets the movie's width.
constexpr int kMovieFrontLeft = (kMovieWidth - kFrontWidth * kMovieFrontScale) / 2;
constexpr int kMovieBackTop = kMovieFrontTop + kFrontHeight * kMovieFrontScale + kMovieGap;
constexpr int kMovieHeight = kMovieBackTop + kBackHeight * kMovieBackScale;
// Palette: 16 greys (the OLED's levels, index = level), a 6x6x6 colour cube, the board colour.
constexpr int kCube = 16;
// The cube takes indexes 16 to 231, which leaves 232 for the board.
constexpr int kBoardIndex = kCube + 216;

void fill(Image& image, const uint8_t colour[3]) {
    for (size_t i = 0; i < image.rgb.size(); i += 3) std::memcpy(&image.rgb[i], colour, 3);
}

uint8_t cube_index(const uint8_t* rgb) {
    // Rounds to the nearest of the steps 0, 51, ... 255: 76 gives 1 and 77 gives 2. Pure red
    // becomes 16 + 5 * 36 = 196.
    auto level = [](uint8_t v) { return (v + 25) / 51; };
    return uint8_t(kCube + level(rgb[0]) * 36 + level(rgb[1]) * 6 + level(rgb[2]));
}

// Palette index of every movie pixel for the current pictures.
std::vector<uint8_t> compose(const std::vector<uint8_t>& back, const std::vector<uint8_t>& front) {
    // Whatever is not painted below, the gaps and the margins, keeps the board colour.
    std::vector<uint8_t> out(size_t(kMovieWidth) * kMovieHeight, kBoardIndex);
    const int f = kMovieFrontScale;
    const double radius = f * 0.42;
    for (int y = 0; y < kFrontHeight; y++) {
        for (int x = 0; x < kFrontWidth; x++) {
            const uint8_t index = cube_index(&front[(size_t(y) * kFrontWidth + x) * 3]);
            for (int dy = 0; dy < f; dy++) {
                for (int dx = 0; dx < f; dx++) {
                    // Distance from the pixel's centre to the LED's centre. At scale 6 the radius
                    // is 2.52 and the outermost pixels are at least 2.55 away, so each LED paints
                    // the middle 4 x 4.
                    if (std::hypot(dx + 0.5 - f / 2.0, dy + 0.5 - f / 2.0) > radius) continue;
                    out[size_t(kMovieFrontTop + y * f + dy) * kMovieWidth + kMovieFrontLeft + x * f + dx] = index;
                }
            }
        }
    }
    const int b = kMovieBackScale;
    for (int y = 0; y < kBackHeight; y++) {
        for (int x = 0; x < kBackWidth; x++) {
            // The level is also the palette index, since the first 16 entries are the greys i *
            // 17: 193 gives 201 / 17 = 11, shown as 187.
            const uint8_t level = uint8_t((back[size_t(y) * kBackWidth + x] + 8) / 17);  // nearest of 16 greys
            for (int dy = 0; dy < b; dy++) {
                for (int dx = 0; dx < b; dx++) out[size_t(kMovieBackTop + y * b + dy) * kMovieWidth + x * b + dx] = level;
            }
        }
    }
    return out;
}

}  // namespace

Image render_back(const uint8_t* grey, int scale) {
    Image image{kBackWidth * scale, kBackHeight * scale, {}};
    image.rgb.assign(size_t(image.width) * image.height * 3, 0);
    fill(image, kBoard);
    // At scale 4 a pixel is a 3 x 3 block; at 1 or 2 it fills its cell, as a gap would take half
    // or all of it.
    const int pixel = scale > 2 ? scale - 1 : scale;  // a one-pixel gap between the panel's pixels
    for (int y = 0; y < kBackHeight; y++) {
        for (int x = 0; x < kBackWidth; x++) {
            const uint8_t v = grey[size_t(y) * kBackWidth + x];
            // A dark pixel shows the board colour rather than pure black.
            if (v == 0) continue;
            for (int dy = 0; dy < pixel; dy++) {
                for (int dx = 0; dx < pixel; dx++) {
                    uint8_t* p = &image.rgb[(size_t(y * scale + dy) * image.width + size_t(x * scale + dx)) * 3];
                    p[0] = p[1] = p[2] = v;
                }
            }
        }
    }
    return image;
}

Image render_front(const uint8_t* rgb, int scale) {
    Image image{kFrontWidth * scale, kFrontHeight * scale, {}};
    image.rgb.assign(size_t(image.width) * image.height * 3, 0);
    fill(image, kBoard);
    const double radius = scale * 0.42;
    for (int y = 0; y < kFrontHeight; y++) {
        for (int x = 0; x < kFrontWidth; x++) {
            const uint8_t* led = &rgb[(size_t(y) * kFrontWidth + x) * 3];
            for (int dy = 0; dy < scale; dy++) {
                for (int dx = 0; dx < scale; dx++) {
                    // At scale 8 the radius is 3.36, which gives a 6 x 6 dot without its four
                    // corners.
                    const double d = std::hypot(dx + 0.5 - scale / 2.0, dy + 0.5 - scale / 2.0);
                    uint8_t* p = &image.rgb[(size_t(y * scale + dy) * image.width + size_t(x * scale + dx)) * 3];
                    // Outside the dot the board stays. Inside, the floor of 34 applies to each
                    // channel by itself, so pure red is drawn as 255, 34, 34.
                    if (d > radius) continue;
                    // An unlit LED still shows as a faint dot.
                    for (int c = 0; c < 3; c++) p[c] = std::max<uint8_t>(led[c], 34);
                }
            }
        }
    }
    return image;
}

bool write_png(const std::string& path, const Image& image, std::string& error) {
    // The picture is written under a temporary name and renamed when complete, so a failed write
    // does not leave half a picture at the final path.
    const std::string temp = path + ".part";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = png && info;
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero; control
    // goes on to the shared clean-up with ok false.
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    else if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < image.height; y++) {
            png_write_row(png, const_cast<png_bytep>(&image.rgb[size_t(y) * image.width * 3]));
        }
        png_write_end(png, nullptr);
    }
    // Also reached when either structure could not be created; libpng accepts the null pointers.
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, so a full disk may show up only here.
    if (std::fclose(file) != 0) ok = false;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        error = path + ": cannot write the picture";
        return false;
    }
    return true;
}

// Closes a movie that finish did not; finish clears gif_, so the file is not closed twice.
Recorder::~Recorder() {
    if (gif_) {
        int code = 0;
        EGifCloseFile(static_cast<GifFileType*>(gif_), &code);
    }
}

bool Recorder::open(const std::string& screens_dir, const std::string& movie_path, std::string& error) {
    dir_ = screens_dir;
    movie_path_ = movie_path;
    // Both panels start black, which gives the movie and the folder a picture for time 0. These
    // sizes also set how much back_picture and front_picture copy, so open must come first.
    back_.assign(size_t(kBackWidth) * kBackHeight, 0);
    front_.assign(size_t(kFrontWidth) * kFrontHeight * 3, 0);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        if (ec || !std::filesystem::is_directory(dir_)) {
            error = dir_ + ": cannot create the folder";
            return false;
        }
    }
    if (!movie_path_.empty()) {
        int code = 0;
        GifFileType* gif = EGifOpenFileName(movie_path_.c_str(), false, &code);
        if (!gif) {
            error = movie_path_ + ": " + GifErrorString(code);
            return false;
        }
        // A GIF colour map needs a power of two, so 256 entries are declared although 233 are
        // used.
        GifColorType colours[256] = {};
        for (int i = 0; i < 16; i++) colours[i] = {uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)};
        // The reverse of cube_index: index 196 is i = 180, which gives 255, 0, 0.
        for (int i = 0; i < 216; i++) colours[kCube + i] = {uint8_t(i / 36 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i % 6 * 51)};
        colours[kBoardIndex] = {kBoard[0], kBoard[1], kBoard[2]};
        ColorMapObject* map = GifMakeMapObject(256, colours);
        bool ok = map && EGifPutScreenDesc(gif, kMovieWidth, kMovieHeight, 8, kBoardIndex, map) == GIF_OK;
        // The GIF file keeps its own copy of the map.
        GifFreeMapObject(map);
        // Played once through: the movie is the run.
        gif_ = gif;
        // gif_ is already set, so the destructor closes the file after this early return.
        if (!ok) {
            error = movie_path_ + ": cannot write the movie";
            return false;
        }
        EGifSetGifVersion(gif, true);
        // The frame on screen from time 0; it is written only once a change or the end tells how
        // long it lasted.
        pending_ = compose(back_, front_);
        shown_us_ = 0;
    }
    if (!dir_.empty()) {
        picture("back", 0, render_back(back_.data(), kBackScale));
        picture("front", 0, render_front(front_.data(), kFrontScale));
    }
    // picture has no result of its own and leaves a failure in error_.
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    return true;
}

void Recorder::picture(const char* panel, uint64_t time_us, const Image& image) {
    // After the first error no more pictures are written, and that error is the one finish
    // reports.
    if (dir_.empty() || !error_.empty()) return;
    char name[64];
    // The zero-padded seconds make the names sort by time: 1234567 us on the back panel gives
    // 00000001.234567-back.png.
    std::snprintf(name, sizeof(name), "%08llu.%06llu-%s.png", (unsigned long long)(time_us / 1000000),
                  (unsigned long long)(time_us % 1000000), panel);
    std::string error;
    if (!write_png(dir_ + "/" + name, image, error)) error_ = error;
    else pictures_++;
}

void Recorder::back_picture(uint64_t time_us, const uint8_t* grey) {
    back_.assign(grey, grey + back_.size());
    picture("back", time_us, render_back(grey, kBackScale));
    movie_change(time_us);
}

void Recorder::front_picture(uint64_t time_us, const uint8_t* rgb) {
    front_.assign(rgb, rgb + front_.size());
    picture("front", time_us, render_front(rgb, kFrontScale));
    movie_change(time_us);
}

void Recorder::movie_change(uint64_t time_us) {
    if (!gif_) return;
    // The old frame goes out with its end time before the new one replaces it; the reverse order
    // would show each picture one change too early.
    put_movie_frame(time_us);
    pending_ = compose(back_, front_);
}

// Writes the frame on screen, held until `until_us`; a frame shorter than what the format can
// hold (1/100 s) is dropped in favour of the next.
void Recorder::put_movie_frame(uint64_t until_us) {
    GifFileType* gif = static_cast<GifFileType*>(gif_);
    // Rounding the absolute time, not each duration, keeps errors from adding up: changes at 15 ms
    // and 29 ms end frames at 1 and 2 hundredths.
    const uint64_t until_cs = until_us / 10000;
    if (until_cs <= written_cs_ || !error_.empty()) return;
    // The format's delay field has 16 bits, so a single frame is held for 655.35 s at most.
    GraphicsControlBlock control{DISPOSE_DO_NOT, false, int(std::min<uint64_t>(until_cs - written_cs_, 65535)),
                                 NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    const size_t size = EGifGCBToExtension(&control, extension);
    bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(size), extension) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kMovieWidth, kMovieHeight, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < kMovieHeight; y++) {
        ok = EGifPutLine(gif, &pending_[size_t(y) * kMovieWidth], kMovieWidth) == GIF_OK;
    }
    if (!ok) error_ = movie_path_ + ": cannot write the movie";
    written_cs_ = until_cs;
    movie_frames_++;
}

bool Recorder::finish(uint64_t end_us, std::string& error) {
    if (gif_) {
        // The last picture is held to the end of the run (at least one frame).
        put_movie_frame(std::max<uint64_t>(end_us, (written_cs_ + 1) * 10000));
        int code = 0;
        // Closing can fail too, but an earlier error is kept as the cause.
        if (EGifCloseFile(static_cast<GifFileType*>(gif_), &code) != GIF_OK && error_.empty()) {
            error_ = movie_path_ + ": " + GifErrorString(code);
        }
        // The handle is gone after the close, whatever its result; clearing it also makes later
        // changes leave the movie alone.
        gif_ = nullptr;
    }
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    return true;
}

}  // namespace screens
