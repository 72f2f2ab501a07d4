#pragma once
// The --board file: a JSON object whose top-level keys are sections, each read by the part of the
// board model that registered it. Host code.
#include <charger_model.h>

#include <functional>
#include <string>

struct cJSON;

namespace sim::board {

// Reads one section's value; false with `error` naming the field (relative to the section, e.g.
// "voltage_mv: ...") when the value is refused.
using SectionParser = std::function<bool(const cJSON* value, std::string& error)>;
void register_section(const char* key, SectionParser parser);
void clear_sections();

// Parses `text`: every key must be a registered section and every section must accept its value.
// On failure `error` is one line naming the field ("battery.voltage_mv: ...").
bool parse(const std::string& text, std::string& error);
bool load(const std::string& path, std::string& error);

// Registers "battery" and "charger", which fill `config`.
void register_power_sections(charger::Config& config);

}  // namespace sim::board
