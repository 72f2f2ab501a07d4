#pragma once
// Pictures for the device: PNG reading, the graphics library's binary image format (".bin") and the
// raw frame animations (".anim") the animated-image widget plays.
#include "common.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pkg {

// An 8-bit RGBA picture, rows from the top, no padding.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Size of a PNG from its header only; fails with one line for anything that is not a PNG.
void png_size(const fs::path& path, uint32_t* width, uint32_t* height);
Picture read_png(const fs::path& path);

enum class ImageFormat { L8, RGB888, ARGB8888, I1 };
enum class AnimFormat { L8, RGB888 };

// Parses "L8", "RGB888", ... or fails with a usage error naming `option`.
ImageFormat parse_image_format(const std::string& text, const std::string& option);
AnimFormat parse_anim_format(const std::string& text, const std::string& option);

// Row stride of a picture of that size in `format`; fails when the size does not fit the header.
uint32_t check_image_size(uint32_t width, uint32_t height, ImageFormat format, const std::string& what);

// The 12-byte header, the palette (I1) and the rows. Pixels that are not opaque are drawn over black
// for the formats without alpha. Fails when the picture does not fit the format (size, colours).
std::vector<uint8_t> encode_image(const Picture& picture, ImageFormat format, const std::string& what);

inline constexpr uint32_t kAnimMagic = 105;
inline constexpr uint32_t kAnimHeaderSize = 28;
inline constexpr uint32_t kAnimMaxFps = 100;

// Header and frames of one animation; all frames must have the picture size of the first.
std::vector<uint8_t> encode_anim(const std::vector<Picture>& frames, uint32_t fps, AnimFormat format);
// Whole-file size of an animation, or 0 when it does not fit the 32-bit size the device computes.
uint64_t anim_file_size(uint32_t width, uint32_t height, uint64_t frames, AnimFormat format);

// A PNG of the pictures side by side over black, each pixel a `scale` x `scale` block (to look at).
void write_preview_png(const fs::path& out, const std::vector<Picture>& pictures, uint32_t scale);

// Writes `bytes` to `out` through a temporary file renamed at the end.
void write_output(const fs::path& out, const std::vector<uint8_t>& bytes);

}  // namespace pkg
