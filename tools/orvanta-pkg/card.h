#pragma once
// Card images: a new image partitioned and formatted as the device does it, and packages staged
// into an image, both through the device's own storage service over the card model.
#include "package.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pkg {

// "SIZE" with an optional K, M, G or T suffix (binary units); a multiple of 512 KiB that leaves
// room for the external partition after the 256 MiB backup partition.
uint64_t parse_card_size(const std::string& text);

// A new card image of `size` bytes: partition 1 of 256 MiB, the rest partition 2, both exFAT.
// With `from`, a card folder's two storages (FROM/bkp, FROM/ext) are copied onto it.
void make_card(const fs::path& out, uint64_t size, const std::optional<fs::path>& from = std::nullopt);

// Stages the package into the card image as `stage --sd` does into a folder. Returns the manifest's
// path on the card.
std::string stage_into_card(const StageOptions& options, const fs::path& image);

}  // namespace pkg
