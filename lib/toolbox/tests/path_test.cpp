/*
 * Checks how paths are joined and how the parent folder is taken from a path, with tables that
 * concentrate on stray white space and slashes. Str owns the strings passed to the functions, and
 * printable makes white space visible in failure messages. Null arguments are tried in simulated
 * runs, where the failed check shows as a crash.
 */
#include <gtest/gtest.h>
#include <system_run.h>
#include <toolbox/path.h>

#include <functional>
#include <string>

namespace {

// Owns its string and frees it when it goes out of scope. Pass `s` to the path functions and do
// not copy a Str, since both copies would free the same string.
struct Str {
    KovaString* s;
    explicit Str(const char* text = "") : s(kova_string_alloc_set_str(text)) {}
    ~Str() { kova_string_free(s); }
    std::string text() const { return kova_string_get_cstr(s); }
};

std::string printable(std::string text) {
    for(size_t i = 0; i < text.size(); i++) {
        // After a replacement text[i] is a backslash, so the checks below do not match it again.
        if(text[i] == '\n') text.replace(i, 1, "\\n");
        if(text[i] == '\r') text.replace(i, 1, "\\r");
        if(text[i] == '\t') text.replace(i, 1, "\\t");
    }
    return '"' + text + '"';
}

TEST(Path, AppendAndConcat) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* joined;
    };
    // White space is trimmed from both ends first, then the slashes where the parts meet, and one
    // slash is put between them. " /update/ " becomes "/update/" and then "update". The separator
    // is added even if a part is empty, so "/ext" with "" gives "/ext/" and "" with "a" gives
    // "/a".
    const Case cases[] = {
        {"/ext/", " /update/ ", "/ext/update"},
        {"/ext", "update", "/ext/update"},
        {"/ext", "", "/ext/"},
        {"/ext", " / ", "/ext/"},
        {"", "a", "/a"},
        {"/", "a", "/a"},
        {"/ext///", "//x//", "/ext/x"},
        {" \t/ext/ \r\n", "\ta/b\n", "/ext/a/b"},
        {"/ext /", "a", "/ext /a"},       // white space goes before the slashes
        {"/ext", "/ a /", "/ext/ a "},     // likewise in the suffix
        {"/ext/apps_data/a_rather_long_application_name", "file_with_a_long_name.json",
         "/ext/apps_data/a_rather_long_application_name/file_with_a_long_name.json"},
    };
    for(const auto& c : cases) {
        // path_append changes its first argument, while path_concat writes to a separate string.
        // Both must give the same result.
        Str path(c.path);
        path_append(path.s, c.suffix);
        EXPECT_EQ(path.text(), c.joined) << "append " << printable(c.path) << " + " << printable(c.suffix);

        // The old text must be replaced, not extended.
        Str out("previous contents");
        path_concat(c.path, c.suffix, out.s);
        EXPECT_EQ(out.text(), c.joined) << "concat " << printable(c.path) << " + " << printable(c.suffix);
    }
}

TEST(Path, AppendRepeatedlyBuildsAPath) {
    Str path("/ext");
    path_append(path.s, "apps_data");
    // The trailing slash is dropped here, so the next append does not produce a double one.
    path_append(path.s, "updater/");
    path_append(path.s, "config.json");
    EXPECT_EQ(path.text(), "/ext/apps_data/updater/config.json");
}

TEST(Path, AppendTakesASuffixFromThePathItself) {
    Str path("/ext/");
    // The suffix points into the string being changed, so it must be taken before the path is
    // modified. "/ext/" is trimmed to "/ext" on one side and "ext" on the other.
    path_append(path.s, kova_string_get_cstr(path.s));
    EXPECT_EQ(path.text(), "/ext/ext");
}

TEST(Path, ExtractDirname) {
    struct Case {
        const char* path;
        const char* dirname;
    };
    // White space and trailing slashes are removed, then the path is cut at its last slash:
    // "/a/b//" becomes "/a/b" and then "/a". For "/name" that slash is the first character, which
    // leaves nothing. A name without a slash is returned whole.
    const Case cases[] = {
        {"/ext/update/manifest.json\n", "/ext/update"},
        {"/ext/update/", "/ext"},
        {"/a/b//", "/a"},
        {" /ext/x \t", "/ext"},
        {"/name", ""},
        {"/", ""},
        {"", ""},
        {"name", "name"},
        {" name\r\n", "name"},
        {"a/b", "a"},
    };
    for(const auto& c : cases) {
        Str dirname("previous contents");
        path_extract_dirname(c.path, dirname.s);
        EXPECT_EQ(dirname.text(), c.dirname) << printable(c.path);
    }
}

TEST(PathFatal, NullArgumentsCrash) {
    // Each case passes one null and otherwise valid arguments. The strings allocated here are not
    // freed, because the crash ends the run.
    const std::function<void()> cases[] = {
        [] { path_append(nullptr, "a"); },
        [] { path_append(kova_string_alloc(), nullptr); },
        [] { path_concat(nullptr, "a", kova_string_alloc()); },
        [] { path_concat("/a", nullptr, kova_string_alloc()); },
        [] { path_concat("/a", "b", nullptr); },
        [] { path_extract_dirname(nullptr, kova_string_alloc()); },
        [] { path_extract_dirname("/a/b", nullptr); },
    };
    for(size_t i = 0; i < std::size(cases); i++) {
        const auto result = test::run_in_system(cases[i]);
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << "case " << i << ": " << result.outcome.message;
    }
}

}  // namespace
