/*
 * Checks the version record built into this program and the accessors that read it. The first test
 * pins the record that version_get returns, comparing fixed fields exactly and build-dependent
 * ones by shape or by not being empty. The second test calls the accessors with a hand-made record
 * and again with null, where they must fall back to this build's own record.
 */
#include <hal/version.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(VersionTest, RecordOfThisBuild) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    // Compares addresses, so this getter must hand out the same record as version_get, not an
    // equal copy.
    EXPECT_EQ(kova_hal_version_get_firmware_version(), v);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    // regex_match has to cover the whole string, so seven digits or an uppercase "0123ABCD" would
    // fail.
    EXPECT_TRUE(std::regex_match(v->git_hash, std::regex("[0-9a-f]{8}"))) << v->git_hash;
    EXPECT_TRUE(std::regex_match(v->build_date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]")))
        << v->build_date;
    EXPECT_STRNE(v->git_branch, "");
    EXPECT_STREQ(v->version, "unknown (RAM)");
    EXPECT_STREQ(v->firmware_origin, "Official");
    EXPECT_STRNE(v->git_origin, "");
    EXPECT_EQ(v->target, ORVANTA_HW_TARGET);
    EXPECT_EQ(kova_hal_version_get_hw_target(), ORVANTA_HW_TARGET);
    EXPECT_TRUE(kova_hal_version_do_i_belong_here());
}

TEST(VersionTest, AccessorsReadTheGivenRecordOrThisBuild) {
    // The version string and dirty flag differ from those expected for null below, so an accessor
    // that ignored its argument would be caught.
    const Version other = {.magic = 0xBE40,
                           .major = 1,
                           .minor = 1,
                           .git_hash = "0123abcd",
                           .git_branch = "dev",
                           .build_date = "2024-02-29",
                           .version = "1.2.3",
                           .target = 9,
                           .build_is_dirty = true,
                           .firmware_origin = "Official",
                           .git_origin = "here"};
    EXPECT_STREQ(version_get_githash(&other), "0123abcd");
    EXPECT_STREQ(version_get_gitbranch(&other), "dev");
    EXPECT_STREQ(version_get_builddate(&other), "2024-02-29");
    EXPECT_STREQ(version_get_version(&other), "1.2.3");
    EXPECT_EQ(version_get_target(&other), 9);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");

    const Version* own = version_get();
    EXPECT_STREQ(version_get_githash(nullptr), own->git_hash);
    EXPECT_STREQ(version_get_gitbranch(nullptr), own->git_branch);
    EXPECT_STREQ(version_get_builddate(nullptr), own->build_date);
    EXPECT_STREQ(version_get_version(nullptr), "unknown (RAM)");
    EXPECT_EQ(version_get_target(nullptr), ORVANTA_HW_TARGET);
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
}

}  // namespace
