// The bitmap-font reader and the system's five fonts.
#include <lvgl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A draw buffer the glyph reader writes into.
struct GlyphBuffer {
    lv_draw_buf_t dsc{};
    std::vector<uint8_t> pixels;
    // The descriptor points into the vector owned by the same object, so it is filled in only
    // after the vector exists. A copy would still point at the pixels of the original, so pass
    // this by reference or through buf().
    explicit GlyphBuffer(size_t size) : pixels(size) {
        dsc.data = pixels.data();
        dsc.data_size = uint32_t(size);
    }
    lv_draw_buf_t* buf() { return &dsc; }
};

// The glyph of `letter` as rows of '#' and '.', empty when the glyph has no pixels.
std::vector<std::string> render(const lv_font_t* font, uint32_t letter,
                                lv_font_glyph_dsc_t* dsc_out = nullptr) {
    lv_font_glyph_dsc_t dsc;
    EXPECT_TRUE(lv_font_get_glyph_dsc(font, &dsc, letter, 0)) << std::hex << letter;
    // Copied before the bitmap is read, so a caller gets the metrics even for a glyph without
    // pixels, where the result is empty.
    if (dsc_out) *dsc_out = dsc;
    // The extra byte keeps the vector from being empty for a 0 x 0 box, so the data pointer is not
    // null and an empty result comes from the glyph, not from the buffer.
    GlyphBuffer buffer(size_t(dsc.box_w) * dsc.box_h + 1);
    std::vector<std::string> rows;
    if (!lv_font_get_glyph_bitmap(&dsc, buffer.buf())) return rows;
    for (int y = 0; y < dsc.box_h; y++) {
        std::string row;
        for (int x = 0; x < dsc.box_w; x++) {
            // Rows follow each other without padding, box_w bytes apart, one byte per pixel.
            uint8_t a = buffer.pixels[size_t(y * dsc.box_w + x)];
            // A 1-bit font expands to fully clear or fully opaque only; any value between means
            // that the depth was misread.
            EXPECT_TRUE(a == 0 || a == 255);
            row += a ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

// Tries every code point below 0x3000, which covers the arrows around 0x25C3. The tab is left out
// because the reader derives it from the space, so it is not a character of the font itself.
std::set<uint32_t> characters_of(const lv_font_t* font) {
    std::set<uint32_t> found;
    for (uint32_t cp = 1; cp < 0x3000; cp++) {
        lv_font_glyph_dsc_t dsc;
        if (lv_font_get_glyph_dsc(font, &dsc, cp, 0) && cp != '\t') found.insert(cp);
    }
    return found;
}

// Both ends are included, and the extra characters are merged in: 0x20 to 0x7E gives 95
// characters, and three extras make 98.
std::set<uint32_t> range(uint32_t first, uint32_t last, std::initializer_list<uint32_t> extra = {}) {
    std::set<uint32_t> s(extra);
    for (uint32_t cp = first; cp <= last; cp++) s.insert(cp);
    return s;
}

struct FontCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_height, base_line;
    std::set<uint32_t> characters;
    int min_adv, max_adv, max_box_w, max_box_h, space_adv;  // space_adv -1: no space
};

TEST(Fonts, MetricsAndCharacterSets) {
    const std::set<uint32_t> numerals = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', 'h', 'm'};
    const FontCase cases[] = {
        {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0, numerals, 2, 6, 5, 7, -1},
        {"ark_regular_10", &lv_font_ark_regular_10, 10, 2, range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3}), 2, 10,
         9, 9, 6},
        {"ark_regular_20", &lv_font_ark_regular_20, 20, 4, range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3}), 2, 20,
         18, 18, 2},
        {"tiny5_8", &lv_font_tiny5_8, 7, 1, range(0x20, 0x7E, {0x221E, 0x25B6, 0x25B9, 0x25C3}), 2, 6, 5, 7,
         -2},
        {"tiny_6", &lv_font_tiny_6, 5, 1, range(0x20, 0x7F), 2, 6, 5, 5, -2},
    };
    // Runs parallel to the cases, so a new font needs an entry at the same position in both. The
    // numbers also guard the sets above: 95 + 3 = 98 for the two larger fonts, 95 + 4 = 99 for
    // tiny5_8 and 96 for 0x20 to 0x7F.
    const size_t counts[] = {13, 98, 98, 99, 96};
    for (size_t i = 0; i < std::size(cases); i++) {
        const FontCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lv_font_get_line_height(c.font), c.line_height);
        EXPECT_EQ(c.font->base_line, c.base_line);
        EXPECT_EQ(c.font->fallback, nullptr);
        const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(c.font->dsc);
        EXPECT_EQ(fdsc->bpp, 1);
        EXPECT_EQ(fdsc->kern_dsc, nullptr);
        // Printable ASCII (the numerals font: "0"-":") as one contiguous map, the other characters as
        // one sparse list.
        const bool has_extras = i != 4;
        ASSERT_EQ(fdsc->cmap_num, has_extras ? 2 : 1);
        EXPECT_EQ(fdsc->cmaps[0].type, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY);
        EXPECT_EQ(fdsc->cmaps[0].range_start, i == 0 ? uint32_t('0') : 0x20u);
        if (has_extras) {
            EXPECT_EQ(fdsc->cmaps[1].type, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY);
        }
        std::set<uint32_t> found = characters_of(c.font);
        // Comparing whole sets catches surplus characters as well as missing ones.
        EXPECT_EQ(found, c.characters);
        EXPECT_EQ(found.size(), counts[i]);
        // The starting values lie outside any real metric, so the first glyph replaces the
        // minimum.
        int min_adv = 1000, max_adv = 0, max_w = 0, max_h = 0;
        for (uint32_t cp : found) {
            lv_font_glyph_dsc_t dsc;
            ASSERT_TRUE(lv_font_get_glyph_dsc(c.font, &dsc, cp, 0));
            EXPECT_EQ(dsc.resolved_font, c.font);
            EXPECT_EQ(dsc.format, LV_FONT_GLYPH_FORMAT_A1);
            min_adv = std::min(min_adv, int(dsc.adv_w)), max_adv = std::max(max_adv, int(dsc.adv_w));
            max_w = std::max(max_w, int(dsc.box_w)), max_h = std::max(max_h, int(dsc.box_h));
            // Every glyph lies inside the line box.
            int top = c.line_height - c.base_line - dsc.box_h - dsc.ofs_y;
            // The distance from the top of the line to the box. For the numeral "4", 7 rows high
            // on the base line of a 7-pixel line, it is 7 - 0 - 7 - 0 = 0, so the glyph just fits.
            EXPECT_GE(top, 0) << std::hex << cp;
            EXPECT_LE(top + dsc.box_h, c.line_height) << std::hex << cp;
            // Keeps the ink within the advance, so a glyph does not run into the one after it.
            EXPECT_LE(dsc.ofs_x + dsc.box_w, dsc.adv_w) << std::hex << cp;
        }
        EXPECT_EQ(min_adv, c.min_adv);
        EXPECT_EQ(max_adv, c.max_adv);
        EXPECT_EQ(max_w, c.max_box_w);
        EXPECT_EQ(max_h, c.max_box_h);
        // Both negative values skip this check, whether the font lacks a space or not.
        if (c.space_adv >= 0) {
            EXPECT_EQ(lv_font_get_glyph_width(c.font, ' ', 0), c.space_adv);
        }
    }
    // The numerals font: digits on a 6-pixel pitch, ':' 2, 'h' 5, 'm' 6.
    for (char d = '0'; d <= '9'; d++)
        EXPECT_EQ(lv_font_get_glyph_width(&lv_font_ark_numerals_regular_10, d, 0), 6);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_ark_numerals_regular_10, ':', 0), 2);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_ark_numerals_regular_10, 'h', 0), 5);
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_ark_numerals_regular_10, 'm', 0), 6);
}

TEST(Fonts, MissingCharactersHaveNoGlyph) {
    struct Case {
        const lv_font_t* font;
        uint32_t letter;
    } cases[] = {
        {&lv_font_ark_numerals_regular_10, 'a'},
        {&lv_font_ark_numerals_regular_10, ' '},
        {&lv_font_ark_numerals_regular_10, 'i'},
        {&lv_font_ark_regular_10, 0x7F},
        {&lv_font_ark_regular_10, 0x221E},
        {&lv_font_ark_regular_10, 0x25B7},
        {&lv_font_ark_regular_10, 0x20AC},
        {&lv_font_ark_regular_10, 0},
        {&lv_font_tiny5_8, 0x25C4},
        {&lv_font_tiny5_8, 0x1F},
        {&lv_font_tiny_6, 0x80},
        {&lv_font_tiny_6, 0x25B6},
    };
    for (const Case& c : cases) {
        lv_font_glyph_dsc_t dsc;
        EXPECT_FALSE(lv_font_get_glyph_dsc(c.font, &dsc, c.letter, 0)) << std::hex << c.letter;
        // A failed lookup still writes the descriptor: no advance and no font. Callers that ignore
        // the result therefore move on by 0 pixels.
        EXPECT_EQ(dsc.adv_w, 0);
        EXPECT_EQ(dsc.resolved_font, nullptr);
        EXPECT_EQ(lv_font_get_glyph_width(c.font, c.letter, 0), 0);
    }
}

// Compares metrics and pixels, so the two fonts have to be changed together.
TEST(Fonts, TwentyPixelFontIsTheTenPixelFontDoubled) {
    for (uint32_t cp : characters_of(&lv_font_ark_regular_10)) {
        SCOPED_TRACE(cp);
        lv_font_glyph_dsc_t small, big;
        std::vector<std::string> rows10 = render(&lv_font_ark_regular_10, cp, &small);
        std::vector<std::string> rows20 = render(&lv_font_ark_regular_20, cp, &big);
        // The space is the exception: it advances 6 pixels in the small font but 2 in the large
        // one, not 12.
        EXPECT_EQ(big.adv_w, cp == ' ' ? 2 : 2 * small.adv_w);
        EXPECT_EQ(big.box_w, 2 * small.box_w);
        EXPECT_EQ(big.box_h, 2 * small.box_h);
        EXPECT_EQ(big.ofs_x, 2 * small.ofs_x);
        EXPECT_EQ(big.ofs_y, 2 * small.ofs_y);
        std::vector<std::string> doubled;
        for (const auto& row : rows10) {
            std::string wide;
            // Each pixel becomes two columns here, and the widened row is then added twice, so one
            // pixel turns into a 2 x 2 block.
            for (char c : row) wide += std::string(2, c);
            doubled.push_back(wide);
            doubled.push_back(wide);
        }
        EXPECT_EQ(rows20, doubled);
    }
}

TEST(Fonts, GlyphBitmapsAndPlacement) {
    // A glyph with its box set against the base line and a descender below it.
    lv_font_glyph_dsc_t dsc;
    EXPECT_EQ(render(&lv_font_ark_numerals_regular_10, '4', &dsc),
              (std::vector<std::string>{"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}));
    EXPECT_EQ(dsc.ofs_y, 0);
    render(&lv_font_ark_regular_10, 'g', &dsc);
    EXPECT_EQ(dsc.ofs_y, -2);  // two rows below the base line
    render(&lv_font_ark_regular_10, ' ', &dsc);
    EXPECT_EQ(dsc.box_w, 0);
    GlyphBuffer empty(4);
    EXPECT_EQ(lv_font_get_glyph_bitmap(&dsc, empty.buf()), nullptr);  // nothing to draw for a space

    // A buffer smaller than the glyph is refused, not overrun.
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_ark_regular_10, &dsc, 'W', 0));
    // One byte less than the glyph needs, which is the closest size that has to be refused.
    GlyphBuffer small(size_t(dsc.box_w) * dsc.box_h - 1);
    EXPECT_EQ(lv_font_get_glyph_bitmap(&dsc, small.buf()), nullptr);

    // A tab is a space twice as wide.
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_ark_regular_10, &dsc, '\t', 0));
    // The space of this font advances 6 pixels, so the tab advances 12.
    EXPECT_EQ(dsc.adv_w, 12);
}

// A hand-made font with every character-map type, several bit depths and a fallback.
const uint8_t kBitmap[] = {
    0xB6, 0x00,  // glyph 1: 3 x 3, 1 bpp, rows packed across the byte boundary: #.# #.# #..
    0x1B,        // glyph 2: 2 x 2, 2 bpp: 0 1 / 2 3
    0x0F, 0x84,  // glyph 3: 2 x 2, 4 bpp: 0 15 / 8 4
};
// Entry 0 is a placeholder, because index 0 means that there is no glyph. The first number is the
// byte where the bitmap starts: glyph 1 needs 9 bits and so takes two bytes, which puts glyph 2 at
// byte 2 and glyph 3 at byte 3. The advance is in sixteenths of a pixel.
const lv_font_fmt_txt_glyph_dsc_t kGlyphs[] = {
    {0, 0, 0, 0, 0, 0},
    {0, 4 * 16, 3, 3, 0, 0},
    {2, 3 * 16, 2, 2, 0, 0},
    {3, 3 * 16 + 7, 2, 2, 0, 1},
};
// The offsets are added to the map's first glyph, 1: "c" gives 1 + 1 = 2. An offset of 0 marks a
// hole except at the start of the range, which is why "a" still maps to glyph 1.
const uint8_t kFullOffsets[] = {0, 0, 1};         // 'a' -> glyph 1, 'b' a hole, 'c' -> glyph 2
// Distances from the start of the range, in rising order, as the search in the list needs them.
const uint16_t kSparseList[] = {0, 0x10, 0x200};  // U+1000, U+1010, U+1200
// Also added to the first glyph of the map, 1, so the entries give 3, 2 and 1 and show that the
// glyph order is independent of the character order.
const uint16_t kSparseFullOffsets[] = {2, 1, 0};  // -> glyphs 3, 2, 1
// Without an offset list the position in this list counts: glyph 2 + 0 for the first character and
// 2 + 1 for the second.
const uint16_t kTinySparseList[] = {0, 5};        // U+2000, U+2005 -> glyphs 2, 3
// Maps are tried in this order. A hole in a full map lets the search go on, so "b" reaches the
// second map. A character missing from a sparse map that covers it ends the search: 0x2001 has no
// glyph although the last map would give one. A length of 0x201 covers 0x1000 to 0x1200 inclusive.
const lv_font_fmt_txt_cmap_t kCmaps[] = {
    {'a', 3, 1, nullptr, kFullOffsets, 3, LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL},
    {'b', 2, 3, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},  // catches the hole: 'b' -> 3
    {0x1000, 0x201, 1, kSparseList, kSparseFullOffsets, 3, LV_FONT_FMT_TXT_CMAP_SPARSE_FULL},
    {0x2000, 6, 2, kTinySparseList, nullptr, 2, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},
    {0x2000, 6, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},  // never reached
};

// Every depth shares the same tables, so a test may only render the glyph whose bits were written
// for the depth it passes.
lv_font_fmt_txt_dsc_t make_dsc(uint8_t bpp) {
    lv_font_fmt_txt_dsc_t d{};
    d.glyph_bitmap = kBitmap;
    d.glyph_dsc = kGlyphs;
    d.cmaps = kCmaps;
    // Has to match the number of entries in kCmaps.
    d.cmap_num = 5;
    d.bpp = bpp;
    return d;
}

// Stores both pointers as they are, so the descriptor and the fallback must outlive the returned
// font.
lv_font_t make_font(const lv_font_fmt_txt_dsc_t* dsc, const lv_font_t* fallback = nullptr) {
    lv_font_t f{};
    f.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    f.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    f.line_height = 4;
    f.dsc = dsc;
    f.fallback = fallback;
    return f;
}

TEST(Fonts, CharacterMapLookup) {
    lv_font_fmt_txt_dsc_t dsc1 = make_dsc(1);
    lv_font_t font = make_font(&dsc1);
    // Besides hits, the cases probe the characters just outside each range, such as 0x1201 and
    // 0x2006. The ones above 0xFFFF would match a map if the code point were cut to 16 bits:
    // 0x11000 would become 0x1000.
    struct Case {
        uint32_t letter;
        uint32_t glyph;  // 0: none
    } cases[] = {
        {'a', 1},    {'b', 3},    {'c', 2},    {'d', 0},    {'`', 0},     {0, 0},
        {0x1000, 3}, {0x1010, 2}, {0x1200, 1}, {0x1001, 0}, {0x1201, 0},  {0x2000, 2},
        {0x2005, 3}, {0x2001, 0}, {0x2006, 0}, {0xFFF, 0},  {0x11000, 0}, {0x10000 + 'a', 0},
    };
    for (const Case& c : cases) {
        lv_font_glyph_dsc_t g;
        bool found = lv_font_get_glyph_dsc(&font, &g, c.letter, 0);
        EXPECT_EQ(found, c.glyph != 0) << std::hex << c.letter;
        if (found) {
            EXPECT_EQ(g.gid.index, c.glyph) << std::hex << c.letter;
        }
    }
    // Advance is rounded from 1/16 px: 55/16 -> 3.
    EXPECT_EQ(lv_font_get_glyph_width(&font, 0x1000, 0), 3);
}

TEST(Fonts, BitDepthsAndFallback) {
    struct Case {
        uint8_t bpp;
        uint32_t letter;
        // One byte per pixel, scaled to the full range: a 2-bit value is multiplied by 85, so 2
        // gives 170, and a 4-bit value by 17, so 8 gives 136.
        std::vector<uint8_t> expected;
    } cases[] = {
        {1, 'a', {255, 0, 255, 255, 0, 255, 255, 0, 0}},
        {2, 'c', {0, 85, 170, 255}},
        {4, 0x2005, {0, 255, 136, 68}},
    };
    for (const Case& c : cases) {
        lv_font_fmt_txt_dsc_t d = make_dsc(c.bpp);
        lv_font_t font = make_font(&d);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&font, &g, c.letter, 0));
        // The format numbers for these depths equal the bit count, which makes the cast valid.
        EXPECT_EQ(g.format, lv_font_glyph_format_t(c.bpp));
        // The reader writes A8 rows box_w apart into the buffer's data and leaves its header alone.
        GlyphBuffer buffer(c.expected.size());
        // The values match neither the glyph's size nor its stride, so a reader that filled in the
        // header would be noticed.
        const lv_image_header_t header = {.magic = LV_IMAGE_HEADER_MAGIC,
                                          .cf = LV_COLOR_FORMAT_L8,
                                          .flags = 0,
                                          .w = 7,
                                          .h = 5,
                                          .stride = 9,
                                          .reserved_2 = 0};
        buffer.dsc.header = header;
        EXPECT_EQ(lv_font_get_glyph_bitmap(&g, buffer.buf()), buffer.buf());
        EXPECT_EQ(buffer.pixels, c.expected) << int(c.bpp);
        EXPECT_EQ(std::memcmp(&buffer.dsc.header, &header, sizeof(header)), 0) << int(c.bpp);
    }
    // A character the font lacks comes from its fallback.
    lv_font_fmt_txt_dsc_t d = make_dsc(1);
    // "Z" is in none of the maps and comes from the fallback. "a" exists in both fonts, and the
    // first one wins. 0x3000 is in neither, so the lookup fails after the whole chain has been
    // tried.
    lv_font_t base = make_font(&d, &lv_font_tiny5_8);
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&base, &g, 'Z', 0));
    EXPECT_EQ(g.resolved_font, &lv_font_tiny5_8);
    ASSERT_TRUE(lv_font_get_glyph_dsc(&base, &g, 'a', 0));
    EXPECT_EQ(g.resolved_font, &base);
    EXPECT_FALSE(lv_font_get_glyph_dsc(&base, &g, 0x3000, 0));
}

}  // namespace
