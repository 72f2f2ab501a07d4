#pragma once
// Package folders: building them from their files and staging them on a card folder.
#include "common.h"

#include <optional>
#include <string>

namespace pkg {

inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kCardUpdateFolder[] = "/ext/update";
inline constexpr char kPointerName[] = ".sys_update.txt";
inline constexpr char kSessionName[] = ".update_session.json";
inline constexpr size_t kPointerMaxLength = 255;

struct BuildOptions {
    fs::path out;
    fs::path stage;
    uint8_t target;
    std::optional<fs::path> dfu, radio_stack, wireless_firmware, resources;
    std::optional<std::string> name;
};
void build_package(const BuildOptions& options);

struct SessionFlags {
    bool firmware = true;
    bool wireless_firmware = true;
    bool radio_stack = true;
    bool resources = true;
};

struct StageOptions {
    fs::path sd;
    fs::path package;
    SessionFlags flags;
};
// Returns the manifest's path on the card (the pointer file's contents).
std::string stage_package(const StageOptions& options);

}  // namespace pkg
