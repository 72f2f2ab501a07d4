// PNG reading and the device's picture formats.
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace pkg {
namespace {

constexpr uint8_t kBinMagic = 0x19;
// Colour format numbers of the binary image header.
constexpr uint8_t kCfL8 = 6, kCfI1 = 7, kCfRGB888 = 15, kCfARGB8888 = 16;
constexpr uint32_t kBinMaxSide = 0xFFFF;  // width, height and stride are 16-bit fields

// Low byte first: 0x0140 becomes 40 01. Higher bits are dropped silently, so callers must have
// checked the range, as encode_image does through check_image_size.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Channel `c` of a pixel drawn over black.
uint8_t over_black(uint8_t c, uint8_t alpha) {
    // Adding 127 rounds to the nearest value instead of down. Alpha 255 returns the channel
    // unchanged and alpha 0 gives 0; 100 at alpha 128 gives 12927 / 255 = 50.
    return uint8_t((c * alpha + 127) / 255);
}

// The weights add up to 256, so the shift by 8 brings white back to exactly 255 and the result
// cannot overflow a byte. Pure red gives 19635 >> 8 = 76.
uint8_t luminance(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((r * 77 + g * 151 + b * 28) >> 8);
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace

void png_size(const fs::path& path, uint32_t* width, uint32_t* height) {
    std::ifstream in(path, std::ios::binary);
    if(!in) fail(kExitNoInput, quoted(path) + " cannot be read");
    // Signature, then the IHDR chunk: length, type, width, height.
    std::array<uint8_t, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // The chunk type sits at offset 12, behind the 8-byte signature and the 4-byte chunk length. A
    // file shorter than 24 bytes is refused before its zero-filled remainder could be read as a
    // size.
    if(in.gcount() < 24 || png_sig_cmp(head.data(), 0, 8) != 0 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) {
        fail(kExitNoInput, quoted(path) + " is not a PNG picture");
    }
    // PNG stores numbers high byte first, the reverse of put32: 00 00 01 40 is 320.
    auto be32 = [&](size_t at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    *width = be32(16);
    *height = be32(20);
    if(*width == 0 || *height == 0) fail(kExitNoInput, quoted(path) + " is not a PNG picture (empty size)");
}

Picture read_png(const fs::path& path) {
    uint32_t width = 0, height = 0;
    // Called for its checks: files that are not PNGs get their own message here, and later
    // failures are reported as damage. The size used below comes from libpng.
    png_size(path, &width, &height);
    png_image image;
    // libpng's simplified API needs a zeroed structure with the version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) {
        std::string message = image.message;
        png_image_free(&image);
        fail(kExitNoInput, quoted(path) + " is a damaged PNG picture: " + message);
    }
    // Setting the format after the header is read asks libpng to convert whatever the file holds
    // to 8-bit RGBA. It must come before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(size_t(PNG_IMAGE_SIZE(image)));
    if(!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        fail(kExitNoInput, quoted(path) + " is a damaged PNG picture: " + message);
    }
    png_image_free(&image);
    return picture;
}

// The match is exact, so "l8" is refused. usage_error must not return, since nothing is returned
// after it.
ImageFormat parse_image_format(const std::string& text, const std::string& option) {
    if(text == "L8") return ImageFormat::L8;
    if(text == "RGB888") return ImageFormat::RGB888;
    if(text == "ARGB8888") return ImageFormat::ARGB8888;
    if(text == "I1") return ImageFormat::I1;
    usage_error(option + " '" + text + "' is not one of L8, RGB888, ARGB8888, I1");
}

AnimFormat parse_anim_format(const std::string& text, const std::string& option) {
    if(text == "L8") return AnimFormat::L8;
    if(text == "RGB888") return AnimFormat::RGB888;
    usage_error(option + " '" + text + "' is not one of L8, RGB888");
}

uint32_t check_image_size(uint32_t width, uint32_t height, ImageFormat format, const std::string& what) {
    uint32_t bpp = format == ImageFormat::L8 ? 8 : format == ImageFormat::RGB888 ? 24
                   : format == ImageFormat::ARGB8888 ? 32 : 1;
    // Bits are rounded up to whole bytes: 10 pixels of I1 take (10 + 7) / 8 = 2 bytes. The sum is
    // done in 64 bits because a large width times 32 would wrap and could slip past the limit. The
    // stride limit is the tighter one for wide formats: RGB888 stops at 21845 pixels and ARGB8888
    // at 16383.
    uint64_t stride = (uint64_t(width) * bpp + 7) / 8;
    if(width > kBinMaxSide || height > kBinMaxSide || stride > kBinMaxSide) {
        fail(kExitNoInput, what + " is " + std::to_string(width) + " x " + std::to_string(height) +
                               ", too large for the image format (rows of at most 65535 pixels and bytes)");
    }
    return uint32_t(stride);
}

// The size check comes first because put16 would cut larger values. A 10 x 4 picture in I1 gives
// 12 header bytes, 8 palette bytes and 4 rows of 2 bytes, 28 in all.
std::vector<uint8_t> encode_image(const Picture& picture, ImageFormat format, const std::string& what) {
    uint64_t stride = check_image_size(picture.width, picture.height, format, what);
    uint8_t cf = format == ImageFormat::L8 ? kCfL8 : format == ImageFormat::RGB888 ? kCfRGB888
                 : format == ImageFormat::ARGB8888 ? kCfARGB8888 : kCfI1;
    std::vector<uint8_t> out{kBinMagic, cf, 0, 0};
    put16(out, picture.width);
    put16(out, picture.height);
    put16(out, uint32_t(stride));
    put16(out, 0);

    size_t pixels = size_t(picture.width) * picture.height;
    const uint8_t* px = picture.rgba.data();
    if(format == ImageFormat::I1) {
        // Palette of two B, G, R, A entries in the order the colours first appear; a one-colour
        // picture gets transparent black as its second entry.
        std::vector<std::array<uint8_t, 4>> palette;
        std::vector<uint8_t> index(pixels);
        for(size_t i = 0; i < pixels; i++) {
            // Alpha is part of the colour and nothing is blended here, so two fully transparent
            // pixels with different RGB values count as two colours.
            std::array<uint8_t, 4> c{px[i * 4 + 2], px[i * 4 + 1], px[i * 4], px[i * 4 + 3]};
            auto found = std::find(palette.begin(), palette.end(), c);
            if(found == palette.end()) {
                if(palette.size() == 2) fail(kExitNoInput, what + " has more than 2 colours, too many for I1");
                palette.push_back(c);
                // push_back may move the palette's storage, so the iterator is taken anew before
                // the index is computed from it.
                found = palette.end() - 1;
            }
            index[i] = uint8_t(found - palette.begin());
        }
        if(palette.size() < 2) palette.push_back({0, 0, 0, 0});
        for(const auto& c : palette) out.insert(out.end(), c.begin(), c.end());
        for(uint32_t y = 0; y < picture.height; y++) {
            std::vector<uint8_t> row(stride, 0);
            for(uint32_t x = 0; x < picture.width; x++) {
                // The leftmost pixel is the highest bit. Pixel 10 sets 0x80 >> 2 = 0x20 in byte 1;
                // unused bits at the end of a row stay 0.
                if(index[size_t(y) * picture.width + x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }
    out.reserve(out.size() + pixels * 4);
    // These formats use whole bytes per pixel, so the rows join without padding and one loop over
    // all pixels matches the stride in the header.
    for(size_t i = 0; i < pixels; i++) {
        uint8_t r = px[i * 4], g = px[i * 4 + 1], b = px[i * 4 + 2], a = px[i * 4 + 3];
        switch(format) {
        case ImageFormat::L8:
            out.push_back(over_black(luminance(r, g, b), a));
            break;
        case ImageFormat::RGB888:
            out.insert(out.end(), {over_black(b, a), over_black(g, a), over_black(r, a)});
            break;
        // Only ARGB8888 arrives here, as I1 has returned above. It keeps its alpha, so the
        // channels are stored unblended.
        default:
            out.insert(out.end(), {b, g, r, a});
            break;
        }
    }
    return out;
}

uint64_t anim_file_size(uint32_t width, uint32_t height, uint64_t frames, AnimFormat format) {
    uint64_t bpp = format == AnimFormat::RGB888 ? 3 : 1;
    // Each factor is below 2^32, so the products are checked step by step.
    uint64_t frame = uint64_t(width) * height * bpp;
    if(frame > 0xFFFFFFFFu) return 0;
    // Dividing the limit by the frame count avoids a product that could overflow, and the test for
    // 0 guards the division. Ten L8 frames of 100 x 100 give 28 + 100000 = 100028. A real size is
    // at least 28, so 0 is free to mean "does not fit".
    if(frames != 0 && frame > (0xFFFFFFFFu - kAnimHeaderSize) / frames) return 0;
    return kAnimHeaderSize + frame * frames;
}

std::vector<uint8_t> encode_anim(const std::vector<Picture>& frames, uint32_t fps, AnimFormat format) {
    // An empty list makes at() throw. The header records only this picture's size and the frames
    // carry none of their own, which is why they must all match it.
    const Picture& first = frames.at(0);
    uint64_t size = anim_file_size(first.width, first.height, frames.size(), format);
    if(size == 0) fail(kExitNoInput, "the animation would exceed 4 GiB, too large for the card");
    std::vector<uint8_t> out;
    out.reserve(size_t(size));
    // Seven 32-bit fields make up the 28 bytes of kAnimHeaderSize. Adding or removing one means
    // changing that constant, which anim_file_size relies on.
    put32(out, kAnimMagic);
    put32(out, 0);
    put32(out, fps);
    put32(out, format == AnimFormat::RGB888 ? 3 : 1);
    put32(out, first.width);
    put32(out, first.height);
    put32(out, uint32_t(frames.size()));
    ImageFormat pixels = format == AnimFormat::RGB888 ? ImageFormat::RGB888 : ImageFormat::L8;
    for(const Picture& frame : frames) {
        // Rows from the top without padding, as in the image format.
        std::vector<uint8_t> rows;
        size_t n = size_t(frame.width) * frame.height;
        const uint8_t* px = frame.rgba.data();
        rows.reserve(n * 3);
        for(size_t i = 0; i < n; i++) {
            uint8_t r = px[i * 4], g = px[i * 4 + 1], b = px[i * 4 + 2], a = px[i * 4 + 3];
            // The pixel conversion repeats the L8 and RGB888 cases of encode_image, so a change to
            // one belongs in the other.
            if(pixels == ImageFormat::L8) {
                rows.push_back(over_black(luminance(r, g, b), a));
            } else {
                rows.insert(rows.end(), {over_black(b, a), over_black(g, a), over_black(r, a)});
            }
        }
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

void write_preview_png(const fs::path& out, const std::vector<Picture>& pictures, uint32_t scale) {
    uint32_t width = 0, height = 0;
    for(const Picture& p : pictures) {
        // A gap of one block goes before every picture but the first: two pictures 10 wide at
        // scale 4 need 40 + 4 + 40 = 84 pixels. The step of `left` below must add up the same way,
        // here 0 and then 44.
        width += p.width * scale + (width ? scale : 0);
        height = std::max(height, p.height * scale);
    }
    // The zero fill supplies the black in the gaps and beneath shorter pictures.
    std::vector<uint8_t> rgb(size_t(width) * height * 3, 0);
    uint32_t left = 0;
    for(const Picture& p : pictures) {
        for(uint32_t y = 0; y < p.height * scale; y++) {
            for(uint32_t x = 0; x < p.width * scale; x++) {
                // Integer division repeats each source pixel: at scale 4, output columns 0 to 3
                // all read source column 0.
                const uint8_t* px = &p.rgba[(size_t(y / scale) * p.width + x / scale) * 4];
                uint8_t* to = &rgb[(size_t(y) * width + left + x) * 3];
                for(int c = 0; c < 3; c++) to[c] = over_black(px[c], px[3]);
            }
        }
        left += p.width * scale + scale;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no buffer, the first call only reports the size needed. The second call writes the data
    // and updates the size, to which the vector is then cut.
    bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    ok = ok && png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr);
    png_image_free(&image);
    if(!ok) fail(kExitCantCreate, quoted(out) + " cannot be made: " + image.message);
    bytes.resize(size);
    write_output(out, bytes);
}

void write_output(const fs::path& out, const std::vector<uint8_t>& bytes) {
    if(out.filename().empty()) usage_error("--out '" + out.string() + "' names no file");
    std::error_code error;
    // A path that does not exist yet gives false here and goes on to be created.
    if(fs::is_directory(out, error)) fail(kExitCantCreate, quoted(out) + " is a folder");
    Transaction transaction;
    fs::path parent = out.parent_path();
    // A bare name such as "a.bin" has an empty parent, so there is no folder to make.
    if(!parent.empty()) transaction.make_dirs(parent);
    fs::path temp = transaction.temp_file(out);
    write_bytes(temp, bytes.data(), bytes.size());
    transaction.install(temp, out);
    transaction.commit();
}

}  // namespace pkg
