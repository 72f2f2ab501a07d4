// Pictures and movie of the panels: PNG files read back with libpng, the GIF read by ImageMagick.
#include <screens.h>

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Feeds a recorder known frames at chosen virtual times and checks what lands on disk: PNG names,
// sizes and pixels, and the frame delays of the GIF. The tests that write files each work in a
// temporary folder that is deleted when the test's scope ends. Pictures and movie are switched on
// separately by the two paths given to the recorder, so each test covers one of them alone.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp fills in the X characters in place, so the template has to be a writable array.
        char name[] = "/tmp/screens-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

// libpng reads the header first, which gives the size; setting the format between the two calls
// makes it convert to 8-bit RGB. A row stride of 0 means tightly packed rows. Failure in either
// step gives an image of size 0.
screens::Image read_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    screens::Image out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) out = {};
    return out;
}

// Returns what the command prints, or an empty string if it cannot be started. The exit status is
// dropped, so a failing command shows up as unexpected text.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[256];
    while (fgets(buf, sizeof(buf), pipe)) out += buf;
    pclose(pipe);
    return out;
}

std::vector<uint8_t> back_pattern() {
    std::vector<uint8_t> grey(screens::kBackWidth * screens::kBackHeight);
    // Sixteen vertical bars of ten columns, in steps of 17: column 15 is 17, column 80 is 136 and
    // column 159 is 255.
    for (size_t i = 0; i < grey.size(); i++) grey[i] = uint8_t((i % screens::kBackWidth) / 10 * 17);
    return grey;
}

std::vector<uint8_t> front_pattern() {
    std::vector<uint8_t> rgb(screens::kFrontWidth * screens::kFrontHeight * 3, 0);
    // LED x lights channel x % 3, so LED 4 is green; the rows below stay black.
    for (int x = 0; x < screens::kFrontWidth; x++) rgb[size_t(x) * 3 + size_t(x % 3)] = 255;  // top row
    return rgb;
}

TEST(Screens, EachPictureIsAPngNamedByTimeAndPanel) {
    TempDir dir;
    std::string error;
    screens::Recorder recorder;
    ASSERT_TRUE(recorder.open(dir.path.string(), "", error)) << error;
    const auto back = back_pattern();
    const auto front = front_pattern();
    recorder.back_picture(1234567, back.data());
    recorder.front_picture(2000000, front.data());
    ASSERT_TRUE(recorder.finish(3000000, error)) << error;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted before comparing. The two at time 0
    // are the black starting pictures.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"00000000.000000-back.png", "00000000.000000-front.png",
                                               "00000001.234567-back.png", "00000002.000000-front.png"}));

    const screens::Image shown = read_png(dir.path / "00000001.234567-back.png");
    const screens::Image rendered = screens::render_back(back.data(), 4);
    ASSERT_EQ(shown.width, 640);
    ASSERT_EQ(shown.height, 320);
    EXPECT_EQ(shown.rgb, rendered.rgb);
    // Square pixels: the centre of pixel (x, y) carries its grey.
    for (int x : {15, 80, 159}) {
        // Image row 2 lies in panel row 0, and panel column 15 is sampled at image column 61,
        // inside its 4-pixel cell.
        const uint8_t* p = &shown.rgb[(size_t(2) * shown.width + size_t(x * 4 + 1)) * 3];
        EXPECT_EQ(p[0], back[size_t(x)]) << "x " << x;
    }
    EXPECT_LT(shown.rgb[size_t(2 * shown.width + 1) * 3], 24);  // an unlit pixel stays dark
    const screens::Image leds = read_png(dir.path / "00000002.000000-front.png");
    ASSERT_EQ(leds.width, 72 * 8);
    // Round dots: the centre of LED (4, 0) is lit in its colour, the corner of its cell is board.
    const uint8_t* centre = &leds.rgb[(size_t(4) * leds.width + size_t(4 * 8 + 4)) * 3];
    EXPECT_EQ(centre[1], 255);
    // LED 4's cell starts at image column 32; its corner in row 0 lies outside the dot.
    const uint8_t* corner = &leds.rgb[size_t(4 * 8) * 3];
    EXPECT_LT(corner[1], 40);
}

TEST(Screens, MovieHoldsEachFrameForItsVirtualTime) {
    if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    const std::string movie = (dir.path / "run.gif").string();
    std::string error;
    screens::Recorder recorder;
    ASSERT_TRUE(recorder.open("", movie, error)) << error;
    const auto back = back_pattern();
    const auto front = front_pattern();
    recorder.back_picture(500000, back.data());     // black for 0.5 s
    recorder.front_picture(1250000, front.data());  // then 0.75 s
    // 1.250 s and 1.252 s both fall on hundredth 125, the finest step a GIF delay has, so this
    // picture adds no frame.
    recorder.front_picture(1252000, front.data());  // 2 ms: too short to keep
    ASSERT_TRUE(recorder.finish(4000000, error)) << error;
    // Delays are in hundredths of a second: 0 to 0.5 s, 0.5 to 1.25 s and 1.25 to 4 s, together
    // the 400 of the whole run.
    EXPECT_EQ(run("identify -format '%T ' " + movie), "50 75 275 ");
    EXPECT_EQ(run("identify -format '%wx%h\\n' " + movie + " | head -n 1"), "480x352\n");
}

TEST(Screens, UnwritableFolderIsAnError) {
    screens::Recorder recorder;
    std::string error;
    // Folders cannot be created under /proc, even by root, so the failure does not depend on who
    // runs the test.
    EXPECT_FALSE(recorder.open("/proc/no-such/dir", "", error));
    EXPECT_NE(error.find("/proc/no-such/dir"), std::string::npos);
    screens::Recorder movie;
    EXPECT_FALSE(movie.open("", "/proc/no-such/run.gif", error));
    EXPECT_NE(error.find("run.gif"), std::string::npos);
}

}  // namespace
