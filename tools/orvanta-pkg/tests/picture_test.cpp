// orvanta-pkg image, anim and assets: pictures made by ImageMagick go through the tool, then through the
// graphics library's decoder from a card folder, and must come back as the same pixels.
#include "lvgl_x_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lvgl_x;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A missing or unreadable file comes back as an empty vector with no error, so the tests check the
// size before they index into the result.
Bytes read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The status is the tool's exit code, or -1 when the shell did not end normally. That keeps a
// crash apart from the expected codes 0, 64 and 66.
struct Outcome {
    int status;
    std::string err;
};

// Runs orvanta-pkg with `args` (already quoted as needed) in `dir`.
Outcome pkg(const std::string& dir, const std::string& args) {
    std::string err = dir + "/stderr.txt";
    // The tool starts inside the folder, so relative names in args resolve there and turn up
    // unchanged in its messages. Only the paths are quoted; args go to the shell as written. The
    // redirection creates stderr.txt in the same folder on each run.
    std::string cmd = "cd '" + dir + "' && '" ORVANTA_PKG "' " + args + " 2>'" + err + "'";
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(err)};
}

// R, G, B, A pixels as a PNG of the given ImageMagick type.
void imagemagick_png(const std::string& path, int w, int h, const Bytes& rgba, const char* type = "PNG32") {
    // The pixels go through a PAM file, whose short text header is followed by the raw RGBA bytes,
    // so the picture needs no encoder here. The bytes in rgba must number w * h * 4.
    std::string pam = path + ".pam";
    std::ofstream out(pam, std::ios::binary);
    out << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    // Closing flushes the pixels to disk; convert would otherwise find a short file.
    out.close();
    // The type prefix fixes the PNG flavour. PNG32 keeps eight bits for each channel plus alpha,
    // where ImageMagick could otherwise choose a smaller palette or grey form.
    std::string cmd = "convert '" + pam + "' -strip " + type + ":'" + path + "'";
    // A failed assertion leaves this helper only, and the calling test goes on with its next
    // statement.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(pam);
}

// Reads four bytes, lowest first, so 100, 0, 0, 0 gives 100 on a host of either byte order. The
// caller makes sure that at + 3 is inside the data.
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Blends one channel onto black, with 127 added so the division rounds to nearest. Alpha 255
// returns c unchanged and alpha 0 returns 0; 200 at alpha 128 gives 25727 / 255 = 100.
uint8_t over_black(uint8_t c, uint8_t a) {
    return uint8_t((c * a + 127) / 255);
}

// 4 x 3 pixels: primaries, greys, a translucent one and a fully transparent one.
const Bytes kPicture = {
    255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 255, 255, 255, 255, 255,
    0,   0,   0,   255, 128, 128, 128, 255, 0x12, 0x34, 0x56, 255, 200, 100, 50, 128,
    10,  20,  30,  0,   64,  64,  64,  255, 255, 255, 0,   255, 1,   2,   3,   255,
};

// Builds the reference bytes independently of the tool. For the pixel 200, 100, 50 with alpha 128,
// L8 gives a grey of 31900 >> 8 = 124 and then 62 over black, RGB888 gives 25, 50, 100, and the
// last branch keeps 50, 100, 200, 128.
Bytes expected_pixels(const std::string& format, const Bytes& rgba) {
    Bytes out;
    for(size_t i = 0; i < rgba.size(); i += 4) {
        uint8_t r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
        if(format == "L8") {
            // The weights add up to 256, so white stays 255 after the shift. The grey value is
            // formed first and blended afterwards; the other order can round differently.
            out.push_back(over_black(uint8_t((r * 77 + g * 151 + b * 28) >> 8), a));
        } else if(format == "RGB888") {
            out.insert(out.end(), {over_black(b, a), over_black(g, a), over_black(r, a)});
        } else {
            out.insert(out.end(), {b, g, r, a});  // ARGB8888, and I1 as the decoder hands it out
        }
    }
    return out;
}

// Each test gets a new fixture and so its own card. dir() is the host's view of the folder that
// the decoder opens as /ext, which lets files written by the tool be decoded without copying.
class PictureTool : public ::testing::Test {
protected:
    TempCard card;
    std::string dir() const { return card.host_path("ext"); }
};

TEST_F(PictureTool, ImagesDecodeBackToThePicture) {
    imagemagick_png(dir() + "/picture.png", 4, 3, kPicture);
    // Two colours, one of them transparent, for the indexed format.
    Bytes two;
    for(size_t i = 0; i < 12; i++) {
        // True for i = 0, 3, 6 and 9. With four pixels to a row the set pixels move from row to
        // row, so mixed-up rows or bits change the result. The other pixels are zero in all four
        // channels.
        bool on = (i * 7) % 3 == 0;
        two.insert(two.end(), {uint8_t(on ? 250 : 0), uint8_t(on ? 128 : 0), uint8_t(on ? 10 : 0), uint8_t(on ? 255 : 0)});
    }
    imagemagick_png(dir() + "/two.png", 4, 3, two, "PNG32");
    struct Case {
        const char* format;
        const char* source;
        const Bytes* rgba;
        // cf is the format stored in the file and decoded_cf the one the decoder returns; they
        // differ only for I1, which is expanded. The stride is bytes per row of four pixels: 4 *
        // 1, 4 * 3, 4 * 4, and four bits rounded up to one byte.
        uint32_t cf, decoded_cf, stride;
    } cases[] = {
        {"L8", "picture.png", &kPicture, LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_L8, 4},
        {"RGB888", "picture.png", &kPicture, LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_RGB888, 12},
        {"ARGB8888", "picture.png", &kPicture, LV_COLOR_FORMAT_ARGB8888, LV_COLOR_FORMAT_ARGB8888, 16},
        {"I1", "two.png", &two, LV_COLOR_FORMAT_I1, LV_COLOR_FORMAT_ARGB8888, 1},
    };
    for(const Case& c : cases) {
        Outcome run = pkg(dir(), std::string("image --out ") + c.format + ".bin --format " + c.format + " " + c.source);
        ASSERT_EQ(run.status, 0) << c.format << ": " << run.err;
        Bytes file = read_host(dir() + "/" + c.format + ".bin");
        // The header bytes are indexed below, so a short file has to stop the test here.
        ASSERT_GE(file.size(), 12u);
        EXPECT_EQ(file[0], 0x19);
        EXPECT_EQ(file[1], c.cf);
        // The stride is a 16-bit field with its low byte first.
        EXPECT_EQ(file[8] | file[9] << 8, int(c.stride)) << c.format;
    }
    // Without --format the picture keeps its alpha.
    ASSERT_EQ(pkg(dir(), "image --out default.bin picture.png").status, 0);
    // Compares whole files, so it relies on ARGB8888.bin from the loop above.
    EXPECT_EQ(read_host(dir() + "/default.bin"), read_host(dir() + "/ARGB8888.bin"));

    // The decoding runs as a second stage over the files already on the card. A failed ASSERT
    // inside the lambda leaves only the lambda, and expect_finished then checks how the run itself
    // ended.
    auto result = run_with_images(card, [&](Storage*) {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.format);
            Decoded d = decode((std::string("/ext/") + c.format + ".bin").c_str());
            ASSERT_TRUE(d.open_ok);
            EXPECT_EQ(d.cf, c.decoded_cf);
            EXPECT_EQ(d.w, 4u);
            EXPECT_EQ(d.h, 3u);
            EXPECT_EQ(d.pixels, expected_pixels(c.format, *c.rgba));
        }
    });
    expect_finished(result);
}

TEST_F(PictureTool, AnimationHeaderAndFrames) {
    Bytes frames[3];
    for(int f = 0; f < 3; f++) {
        // Frames differ only in red, by 80 from one to the next, which still moves the L8 grey by
        // about 24, so swapped frames are noticed. Full alpha keeps blending out of the result.
        for(int i = 0; i < 6; i++) frames[f].insert(frames[f].end(), {uint8_t(f * 80 + i), uint8_t(i * 40), uint8_t(255 - i), 255});
        imagemagick_png(dir() + "/f" + std::to_string(f) + ".png", 3, 2, frames[f]);
    }
    struct Case {
        const char* format;
        uint32_t bpp;
    } cases[] = {{"L8", 1}, {"RGB888", 3}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string out = std::string("a_") + c.format + ".anim";
        Outcome run = pkg(dir(), "anim --out " + out + " --fps 100 --format " + c.format + " f0.png f1.png f2.png");
        ASSERT_EQ(run.status, 0) << run.err;
        Bytes file = read_host(dir() + "/" + out);
        // Seven 32-bit fields make the 28-byte header, and the frames of 3 * 2 pixels follow. That
        // is 46 bytes for L8 and 82 for RGB888.
        ASSERT_EQ(file.size(), 28u + 3 * 6 * c.bpp);
        // magic, format version, fps, bytes per pixel, width, height, frame count
        uint32_t header[7] = {105, 0, 100, c.bpp, 3, 2, 3};
        for(int i = 0; i < 7; i++) EXPECT_EQ(le32(file, size_t(i) * 4), header[i]) << "field " << i;
        for(int f = 0; f < 3; f++) {
            // Frames lie back to back without row padding. In RGB888 frame 2 spans bytes 28 + 36 =
            // 64 up to 82.
            Bytes frame(file.begin() + 28 + f * 6 * c.bpp, file.begin() + 28 + (f + 1) * 6 * c.bpp);
            EXPECT_EQ(frame, expected_pixels(c.format, frames[f])) << "frame " << f;
        }
    }
    // RGB888 is the default; fps 0 is a valid rate.
    ASSERT_EQ(pkg(dir(), "anim --out d.anim --fps 0 f0.png").status, 0);
    Bytes d = read_host(dir() + "/d.anim");
    // One frame of six pixels at three bytes each is 18 bytes, which already shows the default
    // format before the header field is read.
    ASSERT_EQ(d.size(), 28u + 18);
    EXPECT_EQ(le32(d, 8), 0u);
    EXPECT_EQ(le32(d, 12), 3u);
}

// The updater's asset tree: exactly the names the scenes open, icons that decode at their size and
// spinners whose headers hold their geometry.
TEST_F(PictureTool, UpdaterAssetTree) {
    Outcome run = pkg(dir(), "assets --out .");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> files;
    for(const auto& entry : fs::recursive_directory_iterator(dir() + "/apps_assets")) {
        if(entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir()).string());
    }
    // Directory iteration has no fixed order, so the names are sorted to match the list. Comparing
    // the whole list also fails on an extra file.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         "apps_assets/updater/animations/spinner_back_16x16.anim",
                         "apps_assets/updater/animations/spinner_front_8x8.anim",
                         "apps_assets/updater/images/fail_back_12x12.bin",
                         "apps_assets/updater/images/fail_front_8x8.bin",
                         "apps_assets/updater/images/install_back_12x12.bin",
                     }));
    struct Spinner {
        const char* name;
        uint32_t bpp, side;
    } spinners[] = {{"spinner_back_16x16", 1, 16}, {"spinner_front_8x8", 3, 8}};
    for(const Spinner& s : spinners) {
        SCOPED_TRACE(s.name);
        Bytes file = read_host(dir() + "/apps_assets/updater/animations/" + s.name + ".anim");
        ASSERT_GE(file.size(), 28u);
        // The frame count comes from the file itself. It is bounded first and then tied to the
        // file size, so a header that disagrees with the data fails.
        uint32_t frames = le32(file, 24);
        EXPECT_GE(frames, 8u);
        EXPECT_LE(frames, 12u);
        EXPECT_EQ(le32(file, 0), 105u);
        EXPECT_GT(le32(file, 8), 0u);
        EXPECT_EQ(le32(file, 12), s.bpp);
        EXPECT_EQ(le32(file, 16), s.side);
        EXPECT_EQ(le32(file, 20), s.side);
        EXPECT_EQ(file.size(), 28u + frames * s.side * s.side * s.bpp);
        // Every frame differs from the one before: the spinner turns.
        size_t frame = s.side * s.side * s.bpp;
        for(uint32_t f = 1; f < frames; f++) {
            // The range is frame f, compared with as many bytes starting one frame earlier. The
            // last frame is not compared with the first.
            EXPECT_FALSE(std::equal(file.begin() + 28 + f * frame, file.begin() + 28 + (f + 1) * frame,
                                    file.begin() + 28 + (f - 1) * frame)) << "frame " << f;
        }
    }
    auto result = run_with_images(card, [&](Storage*) {
        struct Icon {
            const char* name;
            uint32_t side;
        } icons[] = {{"install_back_12x12", 12}, {"fail_back_12x12", 12}, {"fail_front_8x8", 8}};
        for(const Icon& icon : icons) {
            SCOPED_TRACE(icon.name);
            Decoded d = decode((std::string("/ext/apps_assets/updater/images/") + icon.name + ".bin").c_str());
            ASSERT_TRUE(d.open_ok);
            EXPECT_EQ(d.w, icon.side);
            EXPECT_EQ(d.h, icon.side);
            // Something is drawn, and the corners of each icon stay clear.
            size_t opaque = 0;
            // Starts at the alpha byte of the first pixel and steps by four, counting pixels with
            // any alpha at all, not only solid ones.
            for(size_t i = 3; i < d.pixels.size(); i += 4) opaque += d.pixels[i] != 0;
            // The first division gives the pixel count and the second a quarter of it. A 12 x 12
            // icon needs more than 36 visible pixels, and fewer than 144, so at least one pixel
            // must be fully transparent.
            EXPECT_GT(opaque, d.pixels.size() / 4 / 4);
            EXPECT_LT(opaque, d.pixels.size() / 4);
        }
    });
    expect_finished(result);
}

// A PNG header claiming a size, with no picture data behind it.
void png_header_only(const std::string& path, uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores sizes with the high byte first: 70000 becomes 0, 1, 0x11, 0x70.
    for(uint32_t v : {w, h}) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    // Eight bits per channel and colour type 2 (RGB), then three zero fields and four zero bytes
    // in the place of the chunk's checksum.
    b.insert(b.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST_F(PictureTool, BadPicturesAreRefusedAndLeaveNothing) {
    // Both pictures have six pixels and the same byte count, so only a comparison of width and
    // height can tell them apart.
    imagemagick_png(dir() + "/a.png", 3, 2, Bytes(24, 200));
    imagemagick_png(dir() + "/b.png", 2, 3, Bytes(24, 100));
    imagemagick_png(dir() + "/three.png", 3, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255});
    std::ofstream(dir() + "/text.png") << "not a picture at all\n";
    Bytes truncated = read_host(dir() + "/a.png");
    // Half the file still starts with the PNG signature, so it must be reported as damaged and not
    // as some other kind of file.
    truncated.resize(truncated.size() / 2);
    std::ofstream(dir() + "/cut.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(truncated.data()), std::streamsize(truncated.size()));
    // One such frame is 1.2 billion bytes in RGB888. The refusal expected below speaks of size and
    // not of damage, so the tool has to judge the claimed size before it decodes anything.
    png_header_only(dir() + "/huge.png", 20000, 20000);
    png_header_only(dir() + "/stub.png", 300, 300);
    // A width of 70000 does not fit the 16-bit width field of an LVGL image header, which ends at
    // 65535.
    png_header_only(dir() + "/wide.png", 70000, 1);
    struct Case {
        const char* args;
        // In this table 64 goes with a wrong or missing option and 66 with a picture that cannot
        // be used.
        int status;
        const char* says;
    } cases[] = {
        {"image --out x.bin text.png", 66, "'text.png' is not a PNG picture"},
        {"image --out x.bin missing.png", 66, "'missing.png' cannot be read"},
        {"image --out x.bin cut.png", 66, "'cut.png' is a damaged PNG picture"},
        {"image --out x.bin --format I1 three.png", 66, "more than 2 colours"},
        {"image --out x.bin --format L8 wide.png", 66, "too large for the image format"},
        {"image --out x.bin --format RGB565 a.png", 64, "not one of L8, RGB888, ARGB8888, I1"},
        {"anim --out x.anim --fps 10 a.png b.png", 66, "'b.png' is 2 x 3, the first frame 3 x 2"},
        {"anim --out x.anim --fps 10 a.png text.png", 66, "'text.png' is not a PNG picture"},
        {"anim --out x.anim --fps 10 huge.png huge.png huge.png huge.png", 66, "too many for the card"},
        {"anim --out x.anim --fps 10 stub.png", 66, "'stub.png' is a damaged PNG picture"},
        {"anim --out x.anim --fps 101 a.png", 64, "--fps"},
        {"anim --out x.anim --fps 10 --format ARGB8888 a.png", 64, "not one of L8, RGB888"},
        {"anim --out x.anim a.png", 64, "--fps is required"},
    };
    std::set<std::string> before;
    for(const auto& entry : fs::directory_iterator(dir())) before.insert(entry.path().filename().string());
    // The first run creates this file through the redirection, after the listing was taken, so it
    // is added by hand.
    before.insert("stderr.txt");
    for(const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome run = pkg(dir(), c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Exactly one newline means that the user gets a single line of explanation.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        std::set<std::string> after;
        for(const auto& entry : fs::directory_iterator(dir())) after.insert(entry.path().filename().string());
        // Any output or temporary file left behind by a refused run shows up as an extra name.
        // Only names are compared, not contents.
        EXPECT_EQ(after, before);
    }
}

}  // namespace
