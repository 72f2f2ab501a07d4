#pragma once
// The "usb" section of a board file: the Type-C port's timeline.
//
//   "usb": [
//     {"at": 0, "plug": "cc1", "current": 3000, "revision": "3.0", "settle_ms": 100,
//      "pdos": [{"type": "fixed", "mv": 5000, "ma": 3000},
//               {"type": "pps", "min_mv": 3300, "max_mv": 11000, "ma": 3000},
//               {"type": "battery", "min_mv": 5000, "max_mv": 12000, "mw": 30000},
//               {"type": "variable", "min_mv": 5000, "max_mv": 12000, "ma": 2000}],
//      "faults": ["reject@2", "soft-reset@1500"]},
//     {"at": 12.5, "unplug": true}
//   ]
//
// "at" is in virtual seconds, in order; "plug" is "cc1", "cc2" or "both" (a broken cable with a
// level on both lines); "current" the Type-C current in mA (500, 1500 or 3000; default 3000);
// "pdos" default to fixed 5 V 3 A and 9 V 2 A.
#include "source_model.h"

#include <cjson/cJSON.h>

#include <string>
#include <vector>

namespace usbc {

// Parses the section; on failure `error` is one line naming the field ("usb[1].pdos[0].ma: ...").
bool parse_usb_section(const cJSON* section, std::vector<Step>& timeline, std::string& error);

// Without a board file: the 5 V 3 A / 9 V 2 A source on CC1 from the start.
std::vector<Step> default_timeline();

}  // namespace usbc
