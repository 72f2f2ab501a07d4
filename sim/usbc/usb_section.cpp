/*
 * Turns the JSON list of plug and unplug steps into the timeline that the power source model
 * plays. The list is walked in order, each step is checked field by field, and its supplies and
 * faults are parsed in turn. The first problem stops the parse: the helpers return false with one
 * message that starts with the path of the field, and each caller passes that straight up. That
 * path grows on the way down, from "usb[0]" to "usb[0].pdos[1]" to "usb[0].pdos[1].ma". The
 * caller's timeline is replaced only when the whole section is good.
 */
#include "usb_section.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace usbc {

namespace {

struct Field {
    const char* name;
    bool seen = false;
};

// Returns false in every case, so that a check can report and leave in one statement.
bool fail(std::string& error, const std::string& where, const std::string& what) {
    error = where + ": " + what;
    return false;
}

// Refuses a misspelt or misplaced field, which would otherwise be silently replaced by its
// default. `object` must be a JSON object: the entries of an array have no name to compare.
bool known_fields(const cJSON* object, const std::string& where, std::initializer_list<const char*> names,
                  std::string& error) {
    for (const cJSON* item = object->child; item; item = item->next) {
        bool known = false;
        for (const char* n : names) known = known || std::strcmp(item->string, n) == 0;
        if (!known) return fail(error, where + "." + item->string, "unknown field");
    }
    return true;
}

// An integer field within [min, max] and a multiple of `step`; absent: `fallback` (or an error
// when there is none).
bool integer(const cJSON* object, const char* name, const std::string& where, uint32_t min, uint32_t max,
             uint32_t step, uint32_t& out, std::string& error, const uint32_t* fallback = nullptr) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    const std::string at = where + "." + name;
    if (!item) {
        // An absent field with a fallback is no error; a field that is present but wrong never
        // falls back.
        if (fallback) {
            out = *fallback;
            return true;
        }
        return fail(error, at, "missing");
    }
    const double v = item->valuedouble;
    // The order matters: the range is checked before the cast, so the conversion to 32 bits cannot
    // overflow. With step 10 and a range of 0 to 5000, 3005 is whole and in range but leaves 5,
    // and is refused.
    if (!cJSON_IsNumber(item) || v != std::floor(v) || v < min || v > max || uint32_t(v) % step != 0) {
        return fail(error, at,
                    "must be " + std::string(step > 1 ? "a multiple of " + std::to_string(step) + " " : "an integer ") +
                        "from " + std::to_string(min) + " to " + std::to_string(max));
    }
    out = uint32_t(v);
    return true;
}

bool parse_pdo(const cJSON* item, const std::string& where, Pdo& pdo, std::string& error) {
    if (!cJSON_IsObject(item)) return fail(error, where, "must be an object");
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(item, "type");
    // The type is settled before the other fields, because it decides which names are allowed and
    // in what steps their values come.
    if (!cJSON_IsString(type)) return fail(error, where + ".type", "must be \"fixed\", \"pps\", \"battery\" or \"variable\"");
    const std::string t = type->valuestring;
    if (t == "fixed") {
        pdo.kind = PdoKind::Fixed;
        if (!known_fields(item, where, {"type", "mv", "ma"}, error)) return false;
        if (!integer(item, "mv", where, 3000, 20000, 50, pdo.min_mv, error)) return false;
        if (!integer(item, "ma", where, 0, 5000, 10, pdo.ma, error)) return false;
        // A fixed supply has one voltage, kept as a range of zero width.
        pdo.max_mv = pdo.min_mv;
        return true;
    }
    const bool pps = t == "pps";
    if (!pps && t != "battery" && t != "variable") {
        return fail(error, where + ".type", "must be \"fixed\", \"pps\", \"battery\" or \"variable\"");
    }
    pdo.kind = pps ? PdoKind::Pps : t == "battery" ? PdoKind::Battery : PdoKind::Variable;
    // Voltages must fall on the steps the power data object can express: 3350 mV is refused for
    // PPS but accepted for battery and variable supplies.
    const uint32_t step = pps ? 100 : 50;
    // Only the amount that fits the type is a known field, so "ma" on a battery supply is refused
    // as unknown.
    const char* amount = pdo.kind == PdoKind::Battery ? "mw" : "ma";
    if (!known_fields(item, where, {"type", "min_mv", "max_mv", amount}, error)) return false;
    if (!integer(item, "min_mv", where, 3000, 21000, step, pdo.min_mv, error)) return false;
    if (!integer(item, "max_mv", where, 3000, 21000, step, pdo.max_mv, error)) return false;
    if (pdo.max_mv < pdo.min_mv) return fail(error, where + ".max_mv", "below min_mv");
    // Power goes in 250 mW steps; 30000 mW is 120 of them.
    if (pdo.kind == PdoKind::Battery) return integer(item, "mw", where, 0, 100000, 250, pdo.mw, error);
    return integer(item, "ma", where, 0, pps ? 5000 : 5000, pps ? 50 : 10, pdo.ma, error);
}

bool parse_step(const cJSON* item, const std::string& where, double previous_at, Step& step, std::string& error) {
    if (!cJSON_IsObject(item)) return fail(error, where, "must be an object");
    const cJSON* at = cJSON_GetObjectItemCaseSensitive(item, "at");
    // Written as a negated comparison so that a value that is not a number at all, NaN, fails too.
    // The upper limit of 1e6 seconds keeps the microsecond count far inside 64 bits.
    if (!cJSON_IsNumber(at) || !(at->valuedouble >= 0) || at->valuedouble > 1e6) {
        return fail(error, where + ".at", "must be a time in seconds from 0");
    }
    // Equal times pass, so two steps may share one moment.
    if (at->valuedouble < previous_at) return fail(error, where + ".at", "before the step above it");
    step.at_us = uint64_t(std::llround(at->valuedouble * 1e6));

    const cJSON* unplug = cJSON_GetObjectItemCaseSensitive(item, "unplug");
    const cJSON* plug = cJSON_GetObjectItemCaseSensitive(item, "plug");
    if (unplug) {
        if (!cJSON_IsTrue(unplug)) return fail(error, where + ".unplug", "must be true");
        // Checked ahead of the field names, which would otherwise report "plug" as merely unknown.
        // An unplug step takes no source settings either.
        if (plug) return fail(error, where + ".plug", "a step either plugs or unplugs");
        step.plug = false;
        return known_fields(item, where, {"at", "unplug"}, error);
    }
    if (!plug) return fail(error, where + ".plug", "missing (or \"unplug\": true)");
    if (!known_fields(item, where, {"at", "plug", "current", "revision", "settle_ms", "pdos", "faults"}, error)) {
        return false;
    }
    // A "plug" that is not a string becomes "", matches none of the names and ends in the same
    // error as a wrong name.
    const char* line = cJSON_IsString(plug) ? plug->valuestring : "";
    if (std::strcmp(line, "cc1") == 0) {
        step.attach = Attach::Cc1;
    } else if (std::strcmp(line, "cc2") == 0) {
        step.attach = Attach::Cc2;
    } else if (std::strcmp(line, "both") == 0) {
        step.attach = Attach::Both;
    } else {
        return fail(error, where + ".plug", "must be \"cc1\", \"cc2\" or \"both\"");
    }
    step.plug = true;
    const uint32_t default_current = 3000;
    if (!integer(item, "current", where, 500, 3000, 500, step.typec_ma, error, &default_current)) return false;
    // The range and step above still let through six values, 500 to 3000 in steps of 500; these
    // three are not Type-C current levels.
    if (step.typec_ma == 1000 || step.typec_ma == 2000 || step.typec_ma == 2500) {
        return fail(error, where + ".current", "must be 500, 1500 or 3000");
    }
    const cJSON* revision = cJSON_GetObjectItemCaseSensitive(item, "revision");
    if (revision) {
        const char* r = cJSON_IsString(revision) ? revision->valuestring : "";
        if (std::strcmp(r, "3.0") == 0) {
            step.source.revision = 3;
        } else if (std::strcmp(r, "2.0") == 0) {
            step.source.revision = 2;
        } else {
            return fail(error, where + ".revision", "must be \"3.0\" or \"2.0\"");
        }
    }
    // Taken from the step's own default, so the number is kept in SourceConfig alone.
    const uint32_t default_settle = step.source.settle_ms;
    if (!integer(item, "settle_ms", where, 0, 10000, 1, step.source.settle_ms, error, &default_settle)) return false;
    const cJSON* pdos = cJSON_GetObjectItemCaseSensitive(item, "pdos");
    if (pdos) {
        // Anything but an array counts as empty and gets the same message. Seven is the most data
        // objects a Power Delivery message can carry.
        const int n = cJSON_IsArray(pdos) ? cJSON_GetArraySize(pdos) : 0;
        if (n < 1 || n > 7) return fail(error, where + ".pdos", "must be a list of 1 to 7 power data objects");
        // The listed supplies replace the default pair instead of adding to it.
        step.source.pdos.clear();
        for (int i = 0; i < n; i++) {
            Pdo pdo;
            if (!parse_pdo(cJSON_GetArrayItem(pdos, i), where + ".pdos[" + std::to_string(i) + "]", pdo, error)) {
                return false;
            }
            step.source.pdos.push_back(pdo);
        }
        // Power Delivery wants the 5 V fixed supply first. `front` is valid here because the list
        // has at least one entry.
        const Pdo& first = step.source.pdos.front();
        if (first.kind != PdoKind::Fixed || first.min_mv != 5000) {
            return fail(error, where + ".pdos[0]", "must be the fixed 5000 mV supply");
        }
    }
    const cJSON* faults = cJSON_GetObjectItemCaseSensitive(item, "faults");
    if (faults) {
        if (!cJSON_IsArray(faults)) return fail(error, where + ".faults", "must be a list of strings");
        int i = 0;
        for (const cJSON* f = faults->child; f; f = f->next, i++) {
            const std::string at_f = where + ".faults[" + std::to_string(i) + "]";
            if (!cJSON_IsString(f)) return fail(error, at_f, "must be a string");
            Fault fault;
            std::string why;
            // The fault parser knows only its own text, so the path is put in front of its reason
            // here: usb[0].faults[0]: "reject" needs @N.
            if (!SourceConfig::parse_fault(f->valuestring, fault, why)) return fail(error, at_f, why);
            step.source.faults.push_back(fault);
        }
    }
    return true;
}

}  // namespace

bool parse_usb_section(const cJSON* section, std::vector<Step>& timeline, std::string& error) {
    if (!cJSON_IsArray(section)) return fail(error, "usb", "must be a list of steps");
    // Collected apart from `timeline`, which keeps its old content if a later step fails. An empty
    // list is accepted and gives an empty timeline.
    std::vector<Step> steps;
    double previous = 0;
    int i = 0;
    for (const cJSON* item = section->child; item; item = item->next, i++) {
        Step step;
        if (!parse_step(item, "usb[" + std::to_string(i) + "]", previous, step, error)) return false;
        // The next step is compared with the time as stored, after rounding to microseconds.
        previous = double(step.at_us) / 1e6;
        steps.push_back(std::move(step));
    }
    timeline = std::move(steps);
    return true;
}

// The supplies, revision and settling time are left to the defaults of SourceConfig, so a change
// there also changes runs without a board file.
std::vector<Step> default_timeline() {
    Step s;
    s.at_us = 0;
    s.plug = true;
    s.attach = Attach::Cc1;
    s.typec_ma = 3000;
    return {s};
}

}  // namespace usbc
