// Image decoders: ".bin" files and descriptors in every format, PNG files made by ImageMagick, and
// damaged files, all read through the storage driver from a card folder.
#include "lvgl_x_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace lvgl_x;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 12-byte header as the tests feed it: magic, format and two zero flag bytes, then
// width, height and stride with the low byte first, then two zero bytes. A width of 300 comes out
// as 0x2C, 0x01. DescriptorsInMemory copies these bytes straight over an lv_image_header_t, so the
// order has to match that struct. A stride of 0 goes with tightly packed rows, and the decoder is
// expected to work the row length out itself.
Bytes bin_header(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, uint8_t magic = 0x19) {
    return {magic,
            cf,
            0,
            0,
            uint8_t(w),
            uint8_t(w >> 8),
            uint8_t(h),
            uint8_t(h >> 8),
            uint8_t(stride),
            uint8_t(stride >> 8),
            0,
            0};
}

// Joins header, palette and rows in the order given, so a test file reads like its layout.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Uses the range constructor, so zero bytes in the image data are kept and do not end the string.
std::string str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Palette entries are B, G, R, A.
const Bytes kBlackWhite = {0, 0, 0, 255, 255, 255, 255, 255};
// The alphas are 255, 128, 0 and 255, so a decoder that dropped or forced the palette's alpha
// would fail the comparison.
const Bytes kFour = {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 255};

// Each channel wraps at 256: entry 200 is 200, 144, 88, 255. The first byte is the index itself,
// so up to 256 entries all differ and a wrong lookup shows.
Bytes palette_of(size_t entries) {
    Bytes p;
    for (size_t i = 0; i < entries; i++) p.insert(p.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3), 255});
    return p;
}

// Takes the four bytes of entry i; the palette must hold more than i entries. Entry 2 of kFour is
// 7, 8, 9, 0.
Bytes entry(const Bytes& palette, size_t i) {
    return Bytes(palette.begin() + long(i * 4), palette.begin() + long(i * 4 + 4));
}

// `cf` and `pixels` are what the decoder should hand out, not what the file stores. An indexed
// file therefore expects format 16 with four bytes per pixel, and padding bytes do not appear in
// `pixels`.
struct BinCase {
    const char* name;
    Bytes file;
    uint32_t cf, w, h;
    Bytes pixels;
};

std::vector<BinCase> bin_cases() {
    Bytes p16 = palette_of(16), p256 = palette_of(256);
    // Indices are packed from the high bits down, and each row starts on a new byte. For "i2",
    // 0x1B is 00 01 10 11 and gives 0, 1, 2 with the last pair unused; 0xC0 gives 3, 0, 0. For
    // "i4", 0x1F 0x50 gives 1, 15, 5. The 0xEE bytes are row padding that must never turn up in
    // the output.
    return {
        {"l8", cat({bin_header(6, 3, 2, 0), {10, 20, 30, 40, 50, 60}}), 6, 3, 2, {10, 20, 30, 40, 50, 60}},
        {"l8_padded",
         cat({bin_header(6, 3, 2, 4), {10, 20, 30, 0xEE, 40, 50, 60, 0xEE}}),
         6,
         3,
         2,
         {10, 20, 30, 40, 50, 60}},
        {"rgb888",
         cat({bin_header(15, 2, 1, 6), {0x10, 0x40, 0x80, 1, 2, 3}}),
         15,
         2,
         1,
         {0x10, 0x40, 0x80, 1, 2, 3}},
        {"argb8888",
         cat({bin_header(16, 1, 2, 0), {1, 2, 3, 4, 5, 6, 7, 8}}),
         16,
         1,
         2,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"rgb565",
         cat({bin_header(18, 2, 2, 0), {0x1F, 0, 0xE0, 7, 0, 0xF8, 0xFF, 0xFF}}),
         18,
         2,
         2,
         {0x1F, 0, 0xE0, 7, 0, 0xF8, 0xFF, 0xFF}},
        // I1: bit 7 is the leftmost pixel.
        {"i1", cat({bin_header(7, 8, 1, 0), kBlackWhite, {0xA5}}), 16, 8, 1,
         cat({entry(kBlackWhite, 1), entry(kBlackWhite, 0), entry(kBlackWhite, 1), entry(kBlackWhite, 0),
              entry(kBlackWhite, 0), entry(kBlackWhite, 1), entry(kBlackWhite, 0), entry(kBlackWhite, 1)})},
        {"i2", cat({bin_header(8, 3, 2, 0), kFour, {0x1B, 0xC0}}), 16, 3, 2,
         cat({entry(kFour, 0), entry(kFour, 1), entry(kFour, 2), entry(kFour, 3), entry(kFour, 0),
              entry(kFour, 0)})},
        {"i4", cat({bin_header(9, 3, 1, 0), p16, {0x1F, 0x50}}), 16, 3, 1,
         cat({entry(p16, 1), entry(p16, 15), entry(p16, 5)})},
        {"i8_padded", cat({bin_header(10, 2, 2, 3), p256, {200, 7, 0xEE, 0, 255, 0xEE}}), 16, 2, 2,
         cat({entry(p256, 200), entry(p256, 7), entry(p256, 0), entry(p256, 255)})},
    };
}

TEST(ImageDecoder, BinFilesInEveryFormat) {
    TempCard card;
    auto cases = bin_cases();
    // The files go onto the card before the run starts; host paths have no leading slash, while
    // the decoder is given "/ext/...".
    for (const auto& c : cases) card.write(std::string("ext/img/") + c.name + ".bin", str(c.file));
    auto result = run_with_images(card, [&](Storage*) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string path = std::string("/ext/img/") + c.name + ".bin";
            Decoded d = decode(path.c_str());
            EXPECT_TRUE(d.info_ok);
            EXPECT_EQ(d.info_w, c.w);
            EXPECT_EQ(d.info_h, c.h);
            // A failed ASSERT returns from the lambda only, so the remaining cases are skipped but
            // run_with_images still shuts the decoders down.
            ASSERT_TRUE(d.open_ok);
            EXPECT_FALSE(d.whole);  // a file is read row by row
            EXPECT_EQ(d.cf, c.cf);
            EXPECT_EQ(d.w, c.w);
            EXPECT_EQ(d.h, c.h);
            EXPECT_EQ(d.pixels, c.pixels);
        }
        // The same file with the drive prefix.
        Decoded d = decode("C:/ext/img/i1.bin");
        EXPECT_TRUE(d.open_ok);
        // Eight I1 pixels become ARGB8888, 8 x 4 = 32 bytes.
        EXPECT_EQ(d.pixels.size(), 32u);
    });
    expect_finished(result);
}

TEST(ImageDecoder, DescriptorsInMemory) {
    TempCard card;
    auto result = run_with_images(card, [&](Storage*) {
        for (const auto& c : bin_cases()) {
            SCOPED_TRACE(c.name);
            lv_image_dsc_t dsc{};
            // Puts the file's first 12 bytes over the header struct; the rest of the same buffer,
            // palette included, serves as the data. The descriptor only points into `c.file`, so
            // it must not be used after the case ends.
            std::memcpy(&dsc.header, c.file.data(), 12);
            dsc.data = c.file.data() + 12;
            dsc.data_size = uint32_t(c.file.size() - 12);
            Decoded d = decode(&dsc);
            ASSERT_TRUE(d.open_ok);
            EXPECT_TRUE(d.whole);  // a descriptor is decoded at open
            EXPECT_EQ(d.cf, c.cf);
            EXPECT_EQ(d.pixels, c.pixels);
            // A descriptor whose data is shorter than its header says is refused.
            dsc.data_size--;
            // Each case holds exactly the bytes its header calls for, so taking off a single one
            // is enough to make both calls fail.
            EXPECT_FALSE(decode(&dsc).info_ok);
            EXPECT_FALSE(decode(&dsc).open_ok);
        }
        // The system's load-error picture: 9 x 9, I1, stride 2, a transparent and a magenta entry.
        static const uint8_t load_error[26] = {0x4C, 0x70, 0x47, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF,
                                               0x80, 0x80, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88, 0x80,
                                               0x94, 0x80, 0xA2, 0x80, 0x80, 0x80, 0xFF, 0x80};
        lv_image_dsc_t picture{};
        picture.header.magic = LV_IMAGE_HEADER_MAGIC, picture.header.cf = LV_COLOR_FORMAT_I1;
        picture.header.w = 9, picture.header.h = 9, picture.header.stride = 2;
        picture.data = load_error, picture.data_size = sizeof load_error;
        // The data is 8 palette bytes and 9 rows of 2 bytes, 26 in all. Nine pixels need nine
        // bits, so the low seven bits of each second byte are unused: 0xFF 0x80 is a full row,
        // 0x80 0x80 only the two edge pixels.
        Decoded d = decode(&picture);
        ASSERT_TRUE(d.open_ok);
        ASSERT_EQ(d.pixels.size(), 9u * 9u * 4u);
        std::string drawn;
        for (size_t i = 0; i < d.pixels.size(); i += 4) {
            Bytes px(d.pixels.begin() + long(i), d.pixels.begin() + long(i + 4));
            // The alpha tells which entry a pixel came from. The whole entry is compared, so a
            // transparent pixel must also keep its colour bytes.
            EXPECT_TRUE(px == entry(Bytes(load_error, load_error + 8), px[3] ? 1 : 0));
            drawn += px[3] ? '#' : '.';
        }
        EXPECT_EQ(drawn,
                  "#########"
                  "#.......#"
                  "#.#...#.#"
                  "#..#.#..#"
                  "#...#...#"
                  "#..#.#..#"
                  "#.#...#.#"
                  "#.......#"
                  "#########");

        // A drawable descriptor is used in place.
        static const uint8_t l8[] = {1, 2, 3, 4};
        lv_image_dsc_t dsc{};
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC, dsc.header.cf = LV_COLOR_FORMAT_L8, dsc.header.w = 2;
        dsc.header.h = 2, dsc.header.stride = 2, dsc.data = l8, dsc.data_size = 4;
        lv_image_decoder_dsc_t open;
        ASSERT_EQ(S(lv_image_decoder_open(&open, &dsc, nullptr)), LV_RESULT_OK);
        // The pointers are compared, not the contents: the decoder has to hand out the caller's
        // own buffer instead of a copy.
        EXPECT_EQ(open.decoded->data, l8);
        // The close function returns nothing, so the comma expression gives S() a value to pass
        // on.
        S((lv_image_decoder_close(&open), 0));
    });
    expect_finished(result);
}

// A part of a file image comes one row per call, only the columns asked for; an area outside the
// image gives nothing.
TEST(ImageDecoder, BinFilesAreReadRowByRowForTheAreaAsked) {
    TempCard card;
    Bytes rgb;  // 4 x 3 RGB888: pixel (x, y) is B, G, R = 10y + x, 100 + 10y + x, 200
    // The second byte is 110 + 10y + x, so pixel (1, 1) is 11, 121, 200, which is how the first
    // expected row below begins.
    for (uint8_t y = 0; y < 3; y++)
        for (uint8_t x = 0; x < 4; x++)
            rgb.insert(rgb.end(), {uint8_t(10 * y + x), uint8_t(110 + 10 * y + x), 200});
    card.write("ext/img/rgb.bin", str(cat({bin_header(15, 4, 3, 0), rgb})));
    // 4 x 3 I2 with a padded stride: indices 0 1 2 3 / 3 2 1 0 / 1 1 2 2.
    card.write("ext/img/i2.bin",
               str(cat({bin_header(8, 4, 3, 2), kFour, {0x1B, 0xEE, 0xE4, 0xEE, 0x5A, 0xEE}})));
    // The I2 rows 0xE4 and 0x5A hold 3 2 1 0 and 1 1 2 2, so columns 1 and 2 are entries 2, 1 and
    // then 1, 2. The window starts inside a byte, which checks the bit offset as well as the row
    // offset.
    struct Case {
        const char* path;
        uint32_t cf;
        std::vector<Bytes> rows;  // of columns 1..2, rows 1..2
    } cases[] = {
        {"/ext/img/rgb.bin",
         LV_COLOR_FORMAT_RGB888,
         {{11, 121, 200, 12, 122, 200}, {21, 131, 200, 22, 132, 200}}},
        {"/ext/img/i2.bin",
         LV_COLOR_FORMAT_ARGB8888,
         {cat({entry(kFour, 2), entry(kFour, 1)}), cat({entry(kFour, 1), entry(kFour, 2)})}},
    };
    auto result = run_with_images(card, [&](Storage*) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            lv_image_decoder_dsc_t dsc;
            ASSERT_EQ(S(lv_image_decoder_open(&dsc, c.path, nullptr)), LV_RESULT_OK);
            // Opening a file decodes no pixels yet; the first get_area call fills `decoded`.
            EXPECT_EQ(dsc.decoded, nullptr);
            // Area coordinates are inclusive, so this is two columns by two rows.
            const lv_area_t full = {1, 1, 2, 2};
            // `part` carries the position from call to call. LV_COORD_MIN marks that no row has
            // been read yet, and each call moves it to the next one.
            lv_area_t part = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
            for (int32_t y = 1; y <= 2; y++) {
                ASSERT_EQ(S(lv_image_decoder_get_area(&dsc, &full, &part)), LV_RESULT_OK);
                EXPECT_TRUE(part.x1 == 1 && part.x2 == 2 && part.y1 == y && part.y2 == y) << y;
                ASSERT_NE(dsc.decoded, nullptr);
                EXPECT_EQ(dsc.decoded->header.cf, c.cf);
                // The decoded image is the cut-out row, 2 pixels wide, and not the full width of
                // 4.
                EXPECT_EQ(dsc.decoded->header.w, 2u);
                EXPECT_EQ(Bytes(dsc.decoded->data, dsc.decoded->data + c.rows[size_t(y - 1)].size()),
                          c.rows[size_t(y - 1)]);
            }
            // Both rows have been handed out, so the third call reports the end.
            EXPECT_EQ(S(lv_image_decoder_get_area(&dsc, &full, &part)), LV_RESULT_INVALID);
            // The image covers columns 0 to 3 and rows 0 to 2. These areas go one column too far
            // right, one row too far down and one column too far left; each overlaps the image and
            // still has to be refused, not clipped.
            for (lv_area_t outside : {lv_area_t{0, 0, 4, 0}, lv_area_t{0, 2, 3, 3}, lv_area_t{-1, 0, 1, 0}}) {
                // Starts over for each area, so that the refusal comes from the area and not from
                // a read that has already reached its end.
                part = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
                EXPECT_EQ(S(lv_image_decoder_get_area(&dsc, &outside, &part)), LV_RESULT_INVALID)
                    << outside.x1 << "," << outside.y1 << "-" << outside.x2 << "," << outside.y2;
            }
            S((lv_image_decoder_close(&dsc), 0));
        }
        // A descriptor is whole at open and has no rows to read.
        static const uint8_t l8[] = {1, 2, 3, 4};
        lv_image_dsc_t img{};
        img.header.magic = LV_IMAGE_HEADER_MAGIC, img.header.cf = LV_COLOR_FORMAT_L8, img.header.w = 2;
        img.header.h = 2, img.header.stride = 2, img.data = l8, img.data_size = 4;
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(S(lv_image_decoder_open(&dsc, &img, nullptr)), LV_RESULT_OK);
        const lv_area_t full = {0, 0, 1, 1};
        lv_area_t part = {LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN, LV_COORD_MIN};
        EXPECT_EQ(S(lv_image_decoder_get_area(&dsc, &full, &part)), LV_RESULT_INVALID);
        // The refused call must leave the picture from open in place.
        EXPECT_EQ(dsc.decoded->data, l8);
        S((lv_image_decoder_close(&dsc), 0));
    });
    expect_finished(result);
}

// A file that cannot be opened yields no characters, so the result is empty.
Bytes read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes `pixels` (R, G, B, A per pixel) as a PAM file and has ImageMagick convert it.
Bytes imagemagick_png(const std::string& dir, int w, int h, const Bytes& rgba, const std::string& target) {
    // The names are fixed, so each call overwrites the previous files; the result is read back
    // before returning.
    std::string pam = dir + "/in.pam", png = dir + "/out.png";
    std::ofstream out(pam, std::ios::binary);
    out << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    // Closing flushes the stream, so convert finds the complete file.
    out.close();
    // The prefix before the output name, such as "PNG8:", selects the PNG type to write. The other
    // options leave out metadata and optional chunks.
    std::string cmd = "convert " + pam + " -strip -define png:exclude-chunk=all " + target + ":" + png;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_host(png);
}

// The expected ARGB8888 bytes (B, G, R, A) of R, G, B, A pixels.
Bytes bgra(const Bytes& rgba) {
    Bytes out;
    // Swaps red and blue and leaves green and alpha alone: 255, 0, 0, 255 becomes 0, 0, 255, 255.
    // The input must be whole pixels of four bytes.
    for (size_t i = 0; i < rgba.size(); i += 4)
        out.insert(out.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    return out;
}

TEST(ImageDecoder, PngFilesFromImageMagick) {
    TempCard card;
    // Six different colours without transparency, so both the 24-bit and the palette file can hold
    // them without loss.
    const Bytes opaque = {255,  0,    0,    255, 0,   255, 0,   255, 0, 0, 255, 255,
                          0x12, 0x34, 0x56, 255, 255, 255, 255, 255, 0, 0, 0,   255};
    // The expected bytes are the same values reordered, so the colours must not be multiplied by
    // alpha; even the fully transparent first pixel has to keep its red.
    const Bytes translucent = {255, 0, 0, 0,   255, 255, 255, 85,  0x80, 0x40, 0x20, 170,
                               1,   2, 3, 255, 9,   9,   9,   255, 0,    0,    0,    128};
    const Bytes grey = {0,   0,   0,   255, 64,  64,  64,  255, 128, 128, 128, 255,
                        200, 200, 200, 255, 255, 255, 255, 255, 17,  17,  17,  255};
    struct Case {
        const char* name;
        const Bytes* rgba;
        const char* target;
    } cases[] = {
        {"rgba", &translucent, "PNG32"},
        {"rgb", &opaque, "PNG24"},
        {"palette", &opaque, "PNG8"},
        {"grey", &grey, "PNG"},
    };
    for (const Case& c : cases)
        card.write(std::string("ext/img/") + c.name + ".png",
                   str(imagemagick_png(card.path(), 3, 2, *c.rgba, c.target)));
    auto result = run_with_images(card, [&](Storage*) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string path = std::string("C:/ext/img/") + c.name + ".png";
            Decoded d = decode(path.c_str());
            EXPECT_TRUE(d.info_ok);
            // Every PNG variant is reported as ARGB8888, even when the file holds a palette or has
            // no alpha.
            EXPECT_EQ(d.info_cf, LV_COLOR_FORMAT_ARGB8888);
            ASSERT_TRUE(d.open_ok);
            EXPECT_EQ(d.cf, LV_COLOR_FORMAT_ARGB8888);
            EXPECT_EQ(d.w, 3u);
            EXPECT_EQ(d.h, 2u);
            EXPECT_EQ(d.stride, 12u);
            EXPECT_EQ(d.pixels, bgra(*c.rgba));
        }
    });
    expect_finished(result);
}

TEST(ImageDecoder, DamagedFilesGiveNoImage) {
    TempCard card;
    // The intact file is 12 + 16 = 28 bytes; the indexed one below is 12 + 1024 + 4 = 1040. The
    // shortened variants are cut from these.
    Bytes l8 = cat({bin_header(6, 4, 4, 0), Bytes(16, 7)});
    Bytes i8 = cat({bin_header(10, 2, 2, 0), palette_of(256), Bytes(4, 1)});
    Bytes png = imagemagick_png(card.path(), 3, 2, Bytes(24, 200), "PNG32");
    Bytes png_bad_data = png;
    // A PNG ends with the 12-byte IEND chunk, preceded by the 4-byte CRC of the chunk before it,
    // so 20 bytes from the end lands just ahead of that CRC.
    png_bad_data[png.size() - 20] ^= 0xFF;  // inside the image data or its checksum
    Bytes png_bad_signature = png;
    png_bad_signature[1] = 'X';
    std::string big = card.path() + "/big.png";
    EXPECT_EQ(std::system(("convert -size 300x300 xc:red PNG32:" + big).c_str()), 0);
    // 65535 x 65535 is 4294836225 bytes, just below 2^32. A size counted in bits would wrap in
    // 32-bit arithmetic.
    Bytes huge_header = bin_header(6, 65535, 65535, 0);

    // Where possible the rest of the file is kept valid, so the named damage is what causes the
    // refusal. "short_stride.bin" has all 48 bytes for four 12-byte rows, but its header says 11.
    // "short_palette.bin" stops after 100 of 1024 palette bytes. "big.png" is undamaged, but would
    // need 300 x 300 x 4 = 360000 bytes.
    const std::vector<std::pair<std::string, Bytes>> damaged = {
        {"empty.bin", {}},
        {"short_header.bin", Bytes(l8.begin(), l8.begin() + 11)},
        {"wrong_magic.bin", cat({bin_header(6, 4, 4, 0, 0x18), Bytes(16, 7)})},
        {"unknown_format.bin", cat({bin_header(0x55, 4, 4, 4), Bytes(16, 7)})},
        {"alpha_only.bin", cat({bin_header(14, 4, 4, 4), Bytes(16, 7)})},
        {"zero_width.bin", cat({bin_header(6, 0, 4, 0), Bytes(16, 7)})},
        {"zero_height.bin", cat({bin_header(6, 4, 0, 0), Bytes(16, 7)})},
        {"short_stride.bin", cat({bin_header(15, 4, 4, 11), Bytes(48, 7)})},
        {"short_rows.bin", Bytes(l8.begin(), l8.end() - 1)},
        {"short_palette.bin", Bytes(i8.begin(), i8.begin() + 12 + 100)},
        {"short_indexed_rows.bin", Bytes(i8.begin(), i8.end() - 1)},
        {"huge.bin", cat({huge_header, Bytes(64, 0)})},
        {"huge_argb.bin", cat({bin_header(16, 300, 300, 0), Bytes(64, 0)})},
        {"image.img", l8},  // a ".bin" without its extension
        {"short.png", Bytes(png.begin(), png.begin() + long(png.size() / 2))},
        {"signature_only.png", Bytes(png.begin(), png.begin() + 8)},
        {"bad_data.png", png_bad_data},
        {"bad_signature.png", png_bad_signature},
        {"big.png", read_host(big)},
    };
    for (const auto& [name, content] : damaged) card.write("ext/bad/" + name, str(content));
    // These are the bytes the damaged variants were cut from, in the same folder, so a refusal
    // above cannot come from the base image or the path.
    card.write("ext/bad/good.bin", str(l8));
    card.write("ext/bad/good.png", str(png));
    std::string screen = card.path() + "/screen.png";
    EXPECT_EQ(std::system(("convert -size 160x80 gradient:white-black PNG32:" + screen).c_str()), 0);
    card.write("ext/bad/screen.png", str(read_host(screen)));
    auto result = run_with_images(card, [&](Storage*) {
        for (const auto& [name, content] : damaged) {
            SCOPED_TRACE(name);
            Decoded d = decode(("/ext/bad/" + name).c_str());
            // Info and open are checked separately, because a caller may use either one first.
            EXPECT_FALSE(d.info_ok);
            EXPECT_FALSE(d.open_ok);
        }
        EXPECT_FALSE(decode("/ext/bad/missing.bin").open_ok);
        // The undamaged originals decode.
        EXPECT_TRUE(decode("/ext/bad/good.bin").open_ok);
        EXPECT_TRUE(decode("/ext/bad/good.png").open_ok);
        Decoded screen = decode("/ext/bad/screen.png");  // a whole back-display picture is not too big
        EXPECT_TRUE(screen.open_ok);
        // 51200 bytes, which must be accepted while the 360000 of "big.png" are refused.
        EXPECT_EQ(screen.pixels.size(), 160u * 80u * 4u);
    });
    expect_finished(result);
    // Trying to open a missing image must not create it on the card.
    EXPECT_FALSE(card.exists("ext/bad/missing.bin"));
}

}  // namespace
