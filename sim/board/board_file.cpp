// Board file: section registry and the battery and charger sections.
#include "board_file.h"

#include <cJSON.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace sim::board {

namespace {

// Created on the first call, so a section can be registered at any time, even while other static
// objects are still being set up.
std::map<std::string, SectionParser>& sections() {
    static std::map<std::string, SectionParser> all;
    return all;
}

// Checks that `object` is an object with only `allowed` keys.
bool only_keys(const cJSON* object, const std::set<std::string>& allowed, std::string& error) {
    if (!cJSON_IsObject(object)) {
        // A message starting with a colon is about the value itself, one starting with a name is
        // about a field in it. Callers add a dot only for the second kind, giving "charger:
        // expected an object" but "charger.present: expected true or false".
        error = ": expected an object";
        return false;
    }
    for (const cJSON* item = object->child; item; item = item->next) {
        if (!allowed.count(item->string)) {
            error = std::string(item->string) + ": unknown field";
            return false;
        }
    }
    return true;
}

bool read_bool(const cJSON* object, const char* key, bool& out, std::string& error) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // An absent key succeeds and leaves the output alone, so the value already in the
    // configuration acts as the default.
    if (!item) return true;
    if (!cJSON_IsBool(item)) {
        error = std::string(key) + ": expected true or false";
        return false;
    }
    out = cJSON_IsTrue(item);
    return true;
}

template <typename T>
bool read_number(const cJSON* object, const char* key, T& out, double min, double max, const char* unit,
                 std::string& error) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!item) return true;
    const double value = cJSON_IsNumber(item) ? item->valuedouble : -1;
    // Both limits are allowed. A fraction is refused because it changes when cut to an integer:
    // 3700.5 becomes 3700, which differs.
    if (!cJSON_IsNumber(item) || value != double(int64_t(value)) || value < min || value > max) {
        std::ostringstream s;
        // With an empty unit the "of" is dropped too, so a bad register reads "register: expected
        // a whole number from 0 to 72".
        s << key << ": expected a whole number" << (*unit ? " of " : "") << unit << " from " << int64_t(min)
          << " to " << int64_t(max);
        error = s.str();
        return false;
    }
    out = T(value);
    return true;
}

bool parse_battery(const cJSON* value, charger::BatteryConfig& battery, std::string& error) {
    if (!only_keys(value, {"present", "voltage_mv", "capacity_mah", "load_ma"}, error)) return false;
    // Reading stops at the first bad field, and fields before it are already stored. With
    // voltage_mv 3700 and load_ma 6000 the call fails, but the voltage is set.
    return read_bool(value, "present", battery.present, error) &&
           read_number(value, "voltage_mv", battery.voltage_mv, 2500, 4400, "millivolts", error) &&
           read_number(value, "capacity_mah", battery.capacity_mah, 1, 100000, "milliampere-hours", error) &&
           read_number(value, "load_ma", battery.load_ma, 0, 5000, "milliamperes", error);
}

bool parse_charger(const cJSON* value, charger::Config& config, std::string& error) {
    if (!only_keys(value, {"present", "i2c_faults"}, error)) return false;
    if (!read_bool(value, "present", config.present, error)) return false;
    const cJSON* faults = cJSON_GetObjectItemCaseSensitive(value, "i2c_faults");
    if (!faults) return true;
    if (!cJSON_IsArray(faults)) {
        error = "i2c_faults: expected a list";
        return false;
    }
    // A list in the file replaces the earlier faults, so an empty list removes them, while leaving
    // the key out keeps them.
    config.i2c_faults.clear();
    int index = 0;
    for (const cJSON* item = faults->child; item; item = item->next, index++) {
        const std::string where = "i2c_faults[" + std::to_string(index) + "]";
        charger::I2cFault fault;
        std::string inner;
        if (!only_keys(item, {"at_ms", "count", "hold_ms", "register"}, inner) ||
            !read_number(item, "at_ms", fault.at_ms, 0, 1e9, "milliseconds", inner) ||
            !read_number(item, "count", fault.count, 0, 1e6, "transfers", inner) ||
            !read_number(item, "hold_ms", fault.hold_ms, 0, 1e6, "milliseconds", inner) ||
            !read_number(item, "register", fault.reg, 0, 0x48, "", inner)) {
            // The inner message gets the entry's position in front, such as "i2c_faults[1].count:
            // expected a whole number", and parse later adds the section name before that.
            error = where + (inner[0] == ':' ? "" : ".") + inner;
            return false;
        }
        // Looked up by key, because read_number accepts a missing field and 0 is a valid time, so
        // the value alone cannot show that it was left out.
        if (!cJSON_GetObjectItemCaseSensitive(item, "at_ms")) {
            error = where + ".at_ms: required";
            return false;
        }
        // An explicit 0 counts as missing here: an entry with count 0 and no hold_ms is refused.
        if (!fault.count && !fault.hold_ms) {
            error = where + ": needs count or hold_ms";
            return false;
        }
        // read_number takes no register below 0, so a negative one can only be the field's
        // default, meaning that none was given.
        if (fault.reg >= 0 && !fault.count) {
            error = where + ".register: needs a count";
            return false;
        }
        config.i2c_faults.push_back(fault);
    }
    return true;
}

}  // namespace

// Registering a key again replaces its earlier parser.
void register_section(const char* key, SectionParser parser) {
    sections()[key] = std::move(parser);
}

void clear_sections() {
    sections().clear();
}

bool parse(const std::string& text, std::string& error) {
    const char* end = nullptr;
    // The last argument lets cJSON stop after the first complete value and report where it
    // stopped, so text after it can be found and located below.
    cJSON* root = cJSON_ParseWithOpts(text.c_str(), &end, false);
    if (!root) {
        const char* where = cJSON_GetErrorPtr();
        size_t offset = where ? size_t(where - text.c_str()) : 0;
        // Keeps the reported position within the text.
        if (offset > text.size()) offset = text.size();
        error = "not valid JSON (near byte " + std::to_string(offset) + ")";
        return false;
    }
    // The object must be all there is: only white space may follow (a zero byte ends the parse
    // early and counts as text).
    size_t rest = size_t(end - text.c_str());
    while (rest < text.size() && std::strchr(" \t\r\n", text[rest]) && text[rest] != '\0') rest++;
    // For the text "{} x" the value ends at byte 2, the space is skipped and byte 3 is reported.
    // The tree is freed here because this return bypasses the common clean-up.
    if (rest < text.size()) {
        cJSON_Delete(root);
        error = "not valid JSON (text after the end at byte " + std::to_string(rest) + ")";
        return false;
    }
    bool ok = true;
    if (!cJSON_IsObject(root)) {
        error = "expected a JSON object";
        ok = false;
    }
    // Sections run in file order and stop at the first failure, and what earlier ones stored
    // stays. A key given twice runs its parser twice. A root that is no object skips the loop but
    // is still freed.
    for (const cJSON* item = ok ? root->child : nullptr; item; item = item->next) {
        auto found = sections().find(item->string);
        if (found == sections().end()) {
            error = std::string(item->string) + ": unknown field";
            ok = false;
            break;
        }
        std::string inner;
        if (!found->second(item, inner)) {
            // A leading bracket is joined without a dot as well, for a section whose value is
            // itself a list. An empty message leaves just the section name.
            const bool joined = inner.empty() || inner[0] == ':' || inner[0] == '[';
            error = std::string(item->string) + (joined ? "" : ".") + inner;
            ok = false;
            break;
        }
    }
    cJSON_Delete(root);
    return ok;
}

bool load(const std::string& path, std::string& error) {
    std::error_code code;
    // Checked first because on Linux a directory can be opened as a stream and fails only when
    // read. With the error code passed, a missing path gives false here instead of throwing, and
    // the open below reports it.
    if (std::filesystem::is_directory(path, code)) {
        error = "cannot read " + path + ": is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Catches a read that breaks off partway. An empty file gets past this and is refused by parse
    // as invalid JSON.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (!parse(text.str(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The parsers keep a reference to the configuration, so it must outlive them or clear_sections
// must run before it goes away. Nothing is written to it until parse meets one of the two keys.
void register_power_sections(charger::Config& config) {
    register_section("battery", [&config](const cJSON* value, std::string& error) {
        return parse_battery(value, config.battery, error);
    });
    register_section("charger", [&config](const cJSON* value, std::string& error) {
        return parse_charger(value, config, error);
    });
}

}  // namespace sim::board
