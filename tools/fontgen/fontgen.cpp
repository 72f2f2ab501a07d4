// Turns a pixel-art font source into a C file with the graphics library's bitmap-font structures
// (1 bit per pixel, no kerning).
//
//   fontgen INPUT.txt OUTPUT.c [--name NAME] [--scale N] [--space-advance PX]
//
// Source format: "name", "line_height" and "base_line" lines, then one block per glyph: a line
// "U+XXXX" (anything after the code is a comment) followed by exactly line_height rows of '#'
// (ink) and '.' (blank). A row's length is the glyph's advance; the box is the bounding box of the
// ink. The last base_line rows lie below the base line. Lines starting with ';' are comments.
// --scale doubles (triples, ...) every pixel and every metric; --space-advance overrides the
// advance of U+0020 after scaling. Consecutive code points (runs of 8 or more) become contiguous
// character maps, all other code points one sparse map.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Glyph {
    uint32_t code = 0;
    int line = 0;
    std::vector<std::string> rows;
};

struct Font {
    std::string name;
    int line_height = -1;
    int base_line = -1;
    std::map<uint32_t, Glyph> glyphs;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, what.c_str());
    std::exit(1);
}

Font parse(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path, 0, "cannot open");
    Font font;
    Glyph* current = nullptr;
    std::string text;
    int line_no = 0;
    while (std::getline(in, text)) {
        line_no++;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '#' || text[0] == '.') {
            if (!current) fail(path, line_no, "pixel row outside a glyph");
            if (text.find_first_not_of("#.") != std::string::npos)
                fail(path, line_no, "pixel rows hold only '#' and '.'");
            if (!current->rows.empty() && text.size() != current->rows[0].size())
                fail(path, line_no, "rows of a glyph differ in width");
            if (int(current->rows.size()) == font.line_height)
                fail(path, line_no, "glyph taller than the line height");
            current->rows.push_back(text);
            continue;
        }
        std::istringstream words(text);
        std::string key;
        words >> key;
        if (key.rfind("U+", 0) == 0) {
            if (font.line_height <= 0 || font.base_line < 0 || font.name.empty())
                fail(path, line_no, "name, line_height and base_line come first");
            if (current && int(current->rows.size()) != font.line_height)
                fail(path, current->line, "glyph needs line_height rows");
            char* end = nullptr;
            unsigned long code = std::strtoul(key.c_str() + 2, &end, 16);
            if (*end || code == 0 || code > 0xFFFF) fail(path, line_no, "bad code point");
            if (font.glyphs.count(code)) fail(path, line_no, "code point defined twice");
            current = &font.glyphs[code];
            current->code = uint32_t(code);
            current->line = line_no;
        } else if (key == "name") {
            words >> font.name;
        } else if (key == "line_height") {
            words >> font.line_height;
        } else if (key == "base_line") {
            words >> font.base_line;
        } else {
            fail(path, line_no, "unknown line");
        }
    }
    if (current && int(current->rows.size()) != font.line_height)
        fail(path, current->line, "glyph needs line_height rows");
    if (font.glyphs.empty()) fail(path, line_no, "no glyphs");
    if (font.base_line >= font.line_height) fail(path, 0, "base line outside the line");
    return font;
}

Font scaled(const Font& src, int scale) {
    Font out = src;
    out.line_height *= scale;
    out.base_line *= scale;
    for (auto& [code, glyph] : out.glyphs) {
        std::vector<std::string> rows;
        for (const auto& row : src.glyphs.at(code).rows) {
            std::string wide;
            for (char c : row) wide.append(size_t(scale), c);
            for (int i = 0; i < scale; i++) rows.push_back(wide);
        }
        glyph.rows = rows;
    }
    return out;
}

struct Encoded {
    uint32_t bitmap_index;
    int adv, box_w, box_h, ofs_x, ofs_y;
};

void write(const Font& font, int space_advance, const std::string& path) {
    std::vector<uint8_t> bitmap;
    std::vector<Encoded> dsc;
    dsc.push_back({0, 0, 0, 0, 0, 0});  // glyph id 0 means "no glyph"
    std::vector<uint32_t> codes;
    for (const auto& [code, glyph] : font.glyphs) {
        int adv = int(glyph.rows[0].size());
        if (code == 0x20 && space_advance >= 0) adv = space_advance;
        int x1 = INT32_MAX, x2 = -1, y1 = INT32_MAX, y2 = -1;
        for (int y = 0; y < font.line_height; y++)
            for (int x = 0; x < int(glyph.rows[size_t(y)].size()); x++)
                if (glyph.rows[size_t(y)][size_t(x)] == '#') {
                    x1 = std::min(x1, x), x2 = std::max(x2, x), y1 = std::min(y1, y), y2 = std::max(y2, y);
                }
        Encoded e{uint32_t(bitmap.size()), adv, 0, 0, 0, 0};
        if (x2 >= 0) {
            e.box_w = x2 - x1 + 1;
            e.box_h = y2 - y1 + 1;
            e.ofs_x = x1;
            e.ofs_y = font.line_height - font.base_line - (y2 + 1);
            int bit = 0;
            uint8_t byte = 0;
            for (int y = y1; y <= y2; y++)
                for (int x = x1; x <= x2; x++) {
                    if (glyph.rows[size_t(y)][size_t(x)] == '#') byte = uint8_t(byte | (0x80 >> bit));
                    if (++bit == 8) bitmap.push_back(byte), bit = 0, byte = 0;
                }
            if (bit) bitmap.push_back(byte);
        }
        if (e.box_w > 255 || e.box_h > 255 || adv * 16 > 4095 || bitmap.size() >= (1u << 20))
            fail(path, 0, "glyph too large for the compact descriptor");
        dsc.push_back(e);
        codes.push_back(code);
    }

    // Character maps: long runs of consecutive code points are contiguous maps, the rest one sparse
    // map. Glyph ids follow the code points in ascending order.
    struct Cmap {
        uint32_t start;
        uint32_t length;
        uint32_t first_id;
        std::vector<uint32_t> sparse;  // empty: contiguous
    };
    std::vector<Cmap> cmaps;
    Cmap sparse{0, 0, 0, {}};
    for (size_t i = 0; i < codes.size();) {
        size_t j = i + 1;
        while (j < codes.size() && codes[j] == codes[j - 1] + 1) j++;
        if (j - i >= 8) {
            cmaps.push_back({codes[i], uint32_t(j - i), uint32_t(i + 1), {}});
        } else {
            if (sparse.sparse.empty()) {
                sparse.start = codes[i];
                sparse.first_id = uint32_t(i + 1);
            } else if (sparse.first_id + sparse.sparse.size() != i + 1) {
                fail(path, 0, "sparse code points must follow the contiguous ranges");
            }
            for (size_t k = i; k < j; k++) sparse.sparse.push_back(codes[k] - sparse.start);
        }
        i = j;
    }
    if (!sparse.sparse.empty()) {
        sparse.length = sparse.sparse.back() + 1;
        if (sparse.length > 0xFFFF) fail(path, 0, "sparse range too wide");
        cmaps.push_back(sparse);
    }

    std::ofstream out(path);
    if (!out) fail(path, 0, "cannot write");
    const std::string& n = font.name;
    out << "/* Generated by fontgen from the font's pixel-art source; do not edit. */\n"
        << "#include \"lvgl.h\"\n\n"
        << "static const uint8_t " << n << "_bitmap[] = {";
    for (size_t i = 0; i < bitmap.size(); i++)
        out << (i % 16 ? " " : "\n    ") << "0x" << std::hex << int(bitmap[i]) << std::dec << ",";
    if (bitmap.empty()) out << "0";
    out << "\n};\n\nstatic const lv_font_fmt_txt_glyph_dsc_t " << n << "_glyph_dsc[] = {\n";
    for (size_t i = 0; i < dsc.size(); i++) {
        const auto& e = dsc[i];
        out << "    {.bitmap_index = " << e.bitmap_index << ", .adv_w = " << e.adv * 16
            << ", .box_w = " << e.box_w << ", .box_h = " << e.box_h << ", .ofs_x = " << e.ofs_x
            << ", .ofs_y = " << e.ofs_y << "},";
        if (i) {
            char cp[16];
            std::snprintf(cp, sizeof cp, "U+%04X", unsigned(codes[i - 1]));
            out << " /* " << cp << " */";
        }
        out << "\n";
    }
    out << "};\n\n";
    for (size_t c = 0; c < cmaps.size(); c++) {
        if (cmaps[c].sparse.empty()) continue;
        out << "static const uint16_t " << n << "_unicode_list_" << c << "[] = {";
        for (uint32_t v : cmaps[c].sparse) out << v << ", ";
        out << "};\n\n";
    }
    out << "static const lv_font_fmt_txt_cmap_t " << n << "_cmaps[] = {\n";
    for (size_t c = 0; c < cmaps.size(); c++) {
        const auto& m = cmaps[c];
        out << "    {.range_start = " << m.start << ", .range_length = " << m.length
            << ", .glyph_id_start = " << m.first_id;
        if (m.sparse.empty())
            out << ", .unicode_list = NULL, .glyph_id_ofs_list = NULL, .list_length = 0, .type = "
                   "LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},\n";
        else
            out << ", .unicode_list = " << n << "_unicode_list_" << c
                << ", .glyph_id_ofs_list = NULL, .list_length = " << m.sparse.size()
                << ", .type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},\n";
    }
    out << "};\n\n"
        << "static const lv_font_fmt_txt_dsc_t " << n << "_dsc = {\n"
        << "    .glyph_bitmap = " << n << "_bitmap,\n"
        << "    .glyph_dsc = " << n << "_glyph_dsc,\n"
        << "    .cmaps = " << n << "_cmaps,\n"
        << "    .kern_dsc = NULL,\n"
        << "    .kern_scale = 0,\n"
        << "    .cmap_num = " << cmaps.size() << ",\n"
        << "    .bpp = 1,\n"
        << "    .kern_classes = 0,\n"
        << "    .bitmap_format = LV_FONT_FMT_TXT_PLAIN,\n"
        << "    .stride = 0,\n"
        << "};\n\n"
        << "const lv_font_t " << n << " = {\n"
        << "    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,\n"
        << "    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,\n"
        << "    .release_glyph = NULL,\n"
        << "    .line_height = " << font.line_height << ",\n"
        << "    .base_line = " << font.base_line << ",\n"
        << "    .subpx = LV_FONT_SUBPX_NONE,\n"
        << "    .kerning = LV_FONT_KERNING_NONE,\n"
        << "    .static_bitmap = 0,\n"
        << "    .underline_position = -1,\n"
        << "    .underline_thickness = 1,\n"
        << "    .dsc = &" << n << "_dsc,\n"
        << "    .fallback = NULL,\n"
        << "    .user_data = NULL,\n"
        << "};\n";
    if (!out.flush()) fail(path, 0, "write failed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: fontgen INPUT.txt OUTPUT.c [--name NAME] [--scale N] [--space-advance PX]\n");
        return 64;
    }
    std::string name;
    int scale = 1, space_advance = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--name")
            name = argv[i + 1];
        else if (opt == "--scale")
            scale = std::atoi(argv[i + 1]);
        else if (opt == "--space-advance")
            space_advance = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "fontgen: unknown option %s\n", opt.c_str());
            return 64;
        }
    }
    if (scale < 1) {
        std::fprintf(stderr, "fontgen: bad scale\n");
        return 64;
    }
    Font font = parse(argv[1]);
    if (scale > 1) font = scaled(font, scale);
    if (!name.empty()) font.name = name;
    write(font, space_advance, argv[2]);
    return 0;
}
