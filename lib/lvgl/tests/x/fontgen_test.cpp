// The font generator refuses malformed pixel-art sources with the file and line of the fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs the font generator as a separate process on small sources and checks how it ends and what
// it prints. generate writes the source into a temporary directory, runs the command there and
// returns its status and output in a Result. The test then looks for the expected message, with
// its line number, in that output.
struct Result {
    int status;
    std::string output;
};

// The directory is named after the process id and removed before returning, so calls within one
// process must not overlap.
Result generate(const std::string& source, const std::string& options = "") {
    auto dir = std::filesystem::temp_directory_path() / ("fontgen-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream ends with this statement, which flushes and closes the file before the
    // generator reads it.
    std::ofstream(dir / "font.txt") << source;
    std::string cmd = std::string(FONTGEN_PATH) + " " + (dir / "font.txt").string() + " " +
                      (dir / "font.c").string() + " " + options + " 2>&1";
    Result r{0, ""};
    FILE* pipe = popen(cmd.c_str(), "r");
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) r.output += buf;
    // pclose waits for the generator to end, so its directory is not removed under it.
    r.status = pclose(pipe);
    std::filesystem::remove_all(dir);
    return r;
}

const std::string kHead = "name f\nline_height 3\nbase_line 1\n";

TEST(FontGenerator, RefusesMalformedSources) {
    const std::pair<std::string, std::string> cases[] = {
        {kHead + "U+0041\n##.\n#..\n", "font.txt:4: glyph needs line_height rows"},
        {kHead + "U+0041\n##.\n#..\n#..\n#..\n", "font.txt:8: glyph taller than the line height"},
        {kHead + "U+0041\n##.\n#.\n#..\n", "font.txt:6: rows of a glyph differ in width"},
        {kHead + "U+0041\n##.\n#x.\n#..\n", "font.txt:6: pixel rows hold only '#' and '.'"},
        {kHead + "##.\n", "font.txt:4: pixel row outside a glyph"},
        {kHead + "U+0041\n#\n#\n#\nU+0041\n#\n#\n#\n", "font.txt:8: code point defined twice"},
        {kHead + "U+0\n", "font.txt:4: bad code point"},
        {kHead + "U+12345\n", "font.txt:4: bad code point"},
        {"line_height 3\nbase_line 1\nU+0041\n#\n#\n#\n",
         "font.txt:3: name, line_height and base_line come first"},
        {kHead + "colour red\n", "font.txt:4: unknown line"},
        {kHead, "no glyphs"},
    };
    for (const auto& [source, message] : cases) {
        Result r = generate(source);
        EXPECT_NE(r.status, 0) << message;
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    }
    EXPECT_NE(generate(kHead + "U+0041\n#\n#\n#\n", "--scale 0").status, 0);
    EXPECT_NE(generate(kHead + "U+0041\n#\n#\n#\n", "--colour red").status, 0);
    EXPECT_EQ(generate(kHead + "; a comment\nU+0041 A\n#.\n..\n.#\n").status, 0);
}

}  // namespace
