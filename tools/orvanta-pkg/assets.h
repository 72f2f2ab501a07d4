#pragma once
// The updater's own pictures and spinners, drawn here and written as the card tree
// "apps_assets/updater/...".
#include "picture.h"

#include <string>
#include <vector>

namespace pkg {

struct AssetFile {
    std::string path;  // below the output folder, e.g. "apps_assets/updater/images/install_back_12x12.bin"
    std::vector<uint8_t> bytes;
};

// The drawn pictures, by asset name without extension (the frames of a spinner are one picture each).
struct DrawnAsset {
    std::string name;
    std::vector<Picture> frames;
};
std::vector<DrawnAsset> draw_updater_assets();

std::vector<AssetFile> updater_assets();
// Writes every asset below `out`; nothing is left behind on failure.
void write_assets(const fs::path& out);

}  // namespace pkg
