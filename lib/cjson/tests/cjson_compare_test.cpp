// Our JSON library against Debian's libcjson: on the fuzz corpora of the files the system parses
// (whole and cut at every length) and on inputs at the edges of the grammar, both must agree on
// whether the text parses, on the tree, on the printed text and on the object edits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace debian_cjson {
std::string probe(const std::string& input, bool with_length);
}
namespace our_cjson {
std::string probe(const std::string& input, bool with_length);
}

namespace {

void expect_same(const std::string& input, const std::string& label) {
    for (bool with_length : {false, true}) {
        SCOPED_TRACE(label + (with_length ? " (with length)" : " (terminated)"));
        EXPECT_EQ(our_cjson::probe(input, with_length), debian_cjson::probe(input, with_length));
    }
}

std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"session", "manifest"})
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(CORPUS_DIR) / folder))
            files.push_back(entry.path());
    return files;
}

TEST(CjsonCompare, CorpusFilesWholeAndCutAtEveryLength) {
    const auto files = corpus_files();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        const std::string text = data.str();
        for (size_t length = 0; length <= text.size(); length++)
            expect_same(text.substr(0, length),
                        path.filename().string() + " cut at " + std::to_string(length));
    }
}

TEST(CjsonCompare, GrammarEdges) {
    const std::string nested_ok = std::string(1000, '[') + std::string(1000, ']');
    const std::string nested_deep = std::string(1001, '[') + std::string(1001, ']');
    const std::string long_number = "{\"n\": " + std::string(70, '7') + "}";
    const std::vector<std::string> inputs = {
        // values and top-level scalars, trailing text, white space and byte-order mark
        "",
        " ",
        "null",
        "true",
        "false",
        "nul",
        "truex",
        "1",
        "\"s\"",
        "{} tail",
        "[1] ]",
        "\x01\x1f{\"a\":1}",
        "\xEF\xBB\xBF{\"a\":1}",
        "\xEF\xBB\xBF",
        "{\"a\":1}\n",
        "\t\r\n {\"a\" \n:\t[ 1 , 2 ]\r}",
        // numbers: signs, exponents, saturation of the integer view, the digit limit
        "{\"n\":-0}",
        "{\"n\":-0.0}",
        "{\"n\":0.1}",
        "{\"n\":1e400}",
        "{\"n\":-1e400}",
        "{\"n\":2147483647}",
        "{\"n\":2147483648}",
        "{\"n\":-2147483649}",
        "{\"n\":1.5e3}",
        "{\"n\":1E-7}",
        "{\"n\":01}",
        "{\"n\":1.2.3}",
        "{\"n\":-}",
        "{\"n\":+1}",
        "{\"n\":.5}",
        "{\"n\":1e}",
        "{\"n\":0x10}",
        "{\"n\":-inf}",
        "{\"n\":123456789.123456789}",
        "{\"n\":0.30000000000000004}",
        "{\"n\":3.0000000000000004}",
        long_number,
        std::string(70, '7'),
        // strings: escapes, surrogate pairs, bad escapes, control characters, bytes above 127
        "{\"s\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"}",
        "{\"s\":\"\\u0041\\u00e9\\u20ac\\ud83d\\ude00\"}",
        "{\"s\":\"\\ud83d\"}",
        "{\"s\":\"\\ude00\"}",
        "{\"s\":\"\\ud83d\\u0041\"}",
        "{\"s\":\"\\uZZZZ\"}",
        "{\"s\":\"\\u12\"}",
        "{\"s\":\"\\x\"}",
        "{\"s\":\"\\u0000tail\"}",
        "{\"s\":\"tab\there\x01\x7f\"}",
        "{\"s\":\"\xc3\xa9\xff\"}",
        "{\"s\":\"open}",
        "{\"s\":\"ends with backslash\\",
        // structure: empty and nested containers, duplicates, missing or extra separators
        "{}",
        "[]",
        "{\"o\":{}}",
        "[{}]",
        "{\"a\":[{\"b\":[]},{}]}",
        "{\"a\":1,\"a\":2}",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\" 1}",
        "{\"a\":}",
        "{a:1}",
        "{\"a\":1 \"b\":2}",
        "[1 2]",
        "{",
        "[",
        "{\"a\":[",
        "{,}",
        "{\"\":0}",
        "[null,true,false,\"x\",1.25,[],{}]",
        nested_ok,
        nested_deep,
    };
    for (const std::string& input : inputs) expect_same(input, "input '" + input.substr(0, 40) + "'");
    // A NUL inside the given length: the terminated form stops there, the counted form reads on.
    expect_same(std::string("{\"a\":1}\0{", 9), "embedded NUL");
    expect_same(std::string("{\"s\":\"a\0b\"}", 11), "NUL in a string");
}

}  // namespace
