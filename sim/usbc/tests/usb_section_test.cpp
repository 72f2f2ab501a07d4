// The board file's "usb" section.
#include "usb_section.h"

#include <gtest/gtest.h>

namespace {

// Carries the outcome of one parse back to a test. On a refusal `steps` stays empty, because the
// parser fills its output only once the whole section has passed.
struct Parsed {
    bool ok;
    std::vector<usbc::Step> steps;
    std::string error;
};

Parsed parse(const char* text) {
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The text is printed so that a typo in a test's JSON is told apart from a refusal by
    // the section parser.
    cJSON* json = cJSON_Parse(text);
    EXPECT_NE(json, nullptr) << text;
    Parsed p;
    p.ok = usbc::parse_usb_section(json, p.steps, p.error);
    cJSON_Delete(json);
    return p;
}

}  // namespace

// The first step sets every optional field to something other than its default, so a field the
// parser dropped would show up. The last one sets none and shows the defaults.
TEST(UsbSection, ReadsATimeline) {
    const Parsed p = parse(R"([
        {"at": 0.5, "plug": "cc2", "current": 1500, "revision": "2.0", "settle_ms": 40,
         "pdos": [{"type": "fixed", "mv": 5000, "ma": 3000},
                  {"type": "pps", "min_mv": 3300, "max_mv": 11000, "ma": 3000},
                  {"type": "battery", "min_mv": 5000, "max_mv": 12000, "mw": 30000},
                  {"type": "variable", "min_mv": 5000, "max_mv": 12000, "ma": 2000}],
         "faults": ["reject@2", "hard-reset@1-3", "soft-reset@1500"]},
        {"at": 12.25, "unplug": true},
        {"at": 13, "plug": "both"}])");
    ASSERT_TRUE(p.ok) << p.error;
    // Fatal, because the lines below index into the list; the same goes for the PDO and fault
    // counts.
    ASSERT_EQ(p.steps.size(), 3u);
    const usbc::Step& s = p.steps[0];
    EXPECT_EQ(s.at_us, 500000u);
    EXPECT_EQ(s.attach, usbc::Attach::Cc2);
    EXPECT_EQ(s.typec_ma, 1500u);
    EXPECT_EQ(s.source.revision, 2);
    EXPECT_EQ(s.source.settle_ms, 40u);
    ASSERT_EQ(s.source.pdos.size(), 4u);
    // PPS fields are sent in coarse units: 11000 mV / 100 = 110, 3300 mV / 100 = 33 and 3000 mA /
    // 50 = 60.
    EXPECT_EQ(s.source.pdos[1].encode(), (3u << 30) | (110u << 17) | (33u << 8) | 60u);
    EXPECT_EQ(s.source.pdos[2].kind, usbc::PdoKind::Battery);
    EXPECT_EQ(s.source.pdos[3].max_mv, 12000u);
    ASSERT_EQ(s.source.faults.size(), 3u);
    EXPECT_EQ(s.source.faults[1].kind, usbc::Fault::Kind::HardReset);
    // "hard-reset@1-3" is a range of counts, so its end lands in `last`.
    EXPECT_EQ(s.source.faults[1].last, 3u);
    // For a timed fault `first` holds milliseconds after plug-in, not a count.
    EXPECT_EQ(s.source.faults[2].first, 1500u);
    EXPECT_FALSE(p.steps[1].plug);
    EXPECT_EQ(p.steps[1].at_us, 12250000u);
    // Defaults: 3 A on the line, the 5 V / 9 V source.
    EXPECT_EQ(p.steps[2].typec_ma, 3000u);
    EXPECT_EQ(p.steps[2].source.pdos.size(), 2u);
    // The default 9 V 2 A supply: 9000 mV / 50 = 180 and 2000 mA / 10 = 200.
    EXPECT_EQ(p.steps[2].source.pdos[1].encode(), (1u << 26) | (180u << 10) | 200u);
}

// Each row breaks one rule and is compared with the complete message, so a change of wording or of
// the field path in the parser has to be repeated here.
TEST(UsbSection, RefusesMalformedStepsNamingTheField) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"at": 0})", "usb: must be a list of steps"},
        {R"([3])", "usb[0]: must be an object"},
        {R"([{"plug": "cc1"}])", "usb[0].at: must be a time in seconds from 0"},
        {R"([{"at": -1, "plug": "cc1"}])", "usb[0].at: must be a time in seconds from 0"},
        {R"([{"at": 2, "unplug": true}, {"at": 1, "plug": "cc1"}])", "usb[1].at: before the step above it"},
        {R"([{"at": 0}])", "usb[0].plug: missing (or \"unplug\": true)"},
        {R"([{"at": 0, "plug": "cc3"}])", "usb[0].plug: must be \"cc1\", \"cc2\" or \"both\""},
        {R"([{"at": 0, "unplug": false}])", "usb[0].unplug: must be true"},
        {R"([{"at": 0, "unplug": true, "plug": "cc1"}])", "usb[0].plug: a step either plugs or unplugs"},
        {R"([{"at": 0, "plug": "cc1", "colour": 1}])", "usb[0].colour: unknown field"},
        {R"([{"at": 0, "plug": "cc1", "current": 2000}])", "usb[0].current: must be 500, 1500 or 3000"},
        {R"([{"at": 0, "plug": "cc1", "revision": 3}])", "usb[0].revision: must be \"3.0\" or \"2.0\""},
        {R"([{"at": 0, "plug": "cc1", "pdos": []}])", "usb[0].pdos: must be a list of 1 to 7 power data objects"},
        {R"([{"at": 0, "plug": "cc1", "pdos": [{"type": "fixed", "mv": 9000, "ma": 2000}]}])",
         "usb[0].pdos[0]: must be the fixed 5000 mV supply"},
        {R"([{"at": 0, "plug": "cc1", "pdos": [{"type": "fixed", "mv": 5000}]}])", "usb[0].pdos[0].ma: missing"},
        {R"([{"at": 0, "plug": "cc1", "pdos": [{"type": "fixed", "mv": 5000, "ma": 3005}]}])",
         "usb[0].pdos[0].ma: must be a multiple of 10 from 0 to 5000"},
        {R"([{"at": 0, "plug": "cc1", "pdos": [{"type": "fixed", "mv": 5000, "ma": 3000}, {"type": "pps", "min_mv": 9000, "max_mv": 5000, "ma": 3000}]}])",
         "usb[0].pdos[1].max_mv: below min_mv"},
        {R"([{"at": 0, "plug": "cc1", "pdos": [{"type": "fixed", "mv": 5000, "ma": 3000}, {"type": "solar"}]}])",
         "usb[0].pdos[1].type: must be \"fixed\", \"pps\", \"battery\" or \"variable\""},
        {R"([{"at": 0, "plug": "cc1", "faults": ["reject"]}])", "usb[0].faults[0]: \"reject\" needs @N"},
        {R"([{"at": 0, "plug": "cc1", "faults": ["reject@0"]}])", "usb[0].faults[0]: \"reject@0\" has a bad count"},
        {R"([{"at": 0, "plug": "cc1", "faults": ["sing@3"]}])", "usb[0].faults[0]: unknown fault \"sing@3\""},
    };
    // The checks in the loop are not fatal: a failing row prints its JSON and the remaining rows
    // still run.
    for (const auto& c : cases) {
        const Parsed p = parse(c.json);
        EXPECT_FALSE(p.ok) << c.json;
        EXPECT_EQ(p.error, c.error) << c.json;
    }
}
