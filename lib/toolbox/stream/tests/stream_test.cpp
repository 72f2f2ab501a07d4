// Streams over files on a temporary card: line reading, character search, seeking, copying, the
// buffered stream against a model, delete-and-insert.
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <stream/buffered_file_stream.h>
#include <stream/file_stream.h>
#include <system_run.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using storage_test::TempCard;

// System code called from the test body (host code).
template <typename F>
auto sys(F&& f) {
    // The scope object must outlive the call to `f`, so it is a named local: a bare temporary
    // would be destroyed at the end of its own statement, before `f` ran.
    sim::SystemScope system;
    return f();
}
// The lambda captures by reference and runs at once, so the expression can read and assign the
// test's locals. Gtest macros stay outside of it and see only the returned value.
#define S(expr) sys([&] { return (expr); })

// The two stream kinds under test. Most tests loop over both with the same expectations, so a
// difference in behaviour between them shows up as a failure.
enum class Kind { File, Buffered };

const char* kind_name(Kind kind) {
    return kind == Kind::File ? "file stream" : "buffered stream";
}

struct Opened {
    Stream* stream;
    Kind kind;
};

// Returns null when the open fails, after freeing the stream, so a caller owns a stream only when
// it gets one and then has to free it. Each kind needs its own alloc and open pair, since opening
// with the other kind's function is fatal.
Stream* open_stream(Storage* storage, Kind kind, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    return sys([&] {
        Stream* stream = kind == Kind::File ? file_stream_alloc(storage) : buffered_file_stream_alloc(storage);
        const bool opened = kind == Kind::File ? file_stream_open(stream, path, access, mode)
                                               : buffered_file_stream_open(stream, path, access, mode);
        if(!opened) {
            stream_free(stream);
            // The cast gives both return statements the type Stream*, which the lambda's deduced
            // return type requires; a plain nullptr would not compile here.
            return static_cast<Stream*>(nullptr);
        }
        return stream;
    });
}

// Runs `body` with the storage service on `card`; the run must finish cleanly.
void with_storage(const TempCard& card, const std::function<void(Storage*)>& body) {
    // The body runs inside the simulated system, with a storage service started on this card. A
    // crash in the body does not reach gtest by itself; it arrives as an outcome in the result,
    // which is why the outcome is checked afterwards.
    const test::RunResult result =
        test::run_in_system([&] { body(storage_test::start_storage(card.path())); });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << "\n" << result.console;
}

// Returns the text of one line and stores in `got` whether the stream reported one. The two are
// separate because an empty result alone would not tell a caller that the end was reached.
std::string read_line(Stream* stream, bool* got) {
    return sys([&] {
        KovaString* line = kova_string_alloc();
        *got = stream_read_line(stream, line);
        std::string text;
        {
            // The text is copied into the std::string as host code, while the KovaString around it
            // is allocated and freed as system code. The copy has to come before the free, because
            // the C string belongs to `line`.
            sim::HostScope host;
            text = kova_string_get_cstr(line);
        }
        kova_string_free(line);
        return text;
    });
}

// Asks for up to `size` bytes and shrinks the result to the count delivered, so a read near the
// end yields a short string instead of one padded with zeros.
std::string read_all(Stream* stream, size_t size) {
    std::string data(size, '\0');
    const size_t count = S(stream_read(stream, reinterpret_cast<uint8_t*>(data.data()), size));
    data.resize(count);
    return data;
}

const Kind kKinds[] = {Kind::File, Kind::Buffered};

// Checks the text of each line and the position after it. A carriage return is dropped from the
// text but still counts towards the position: in "abc\r\ndef" the first line is "abc\n" and the
// stream then stands at 5, not 4.
TEST(Stream, ReadLine) {
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    const std::string long_line(100, 'x');
    // The last line may lack a line feed and is then returned without one. An empty file has no
    // lines, so its first read must already report the end. The 100-character lines check that
    // text longer than a few bytes arrives whole.
    const Case cases[] = {
        {"abc\r\ndef", {"abc\n", "def"}},
        {"\n\nz\n", {"\n", "\n", "z\n"}},
        {"", {}},
        {"\r\r\n", {"\n"}},
        {long_line + "\n" + long_line, {long_line + "\n", long_line}},
        // Longer than a line can be: cut, the rest of it read past.
        {std::string(STREAM_READ_LINE_MAX_SIZE + 40, 'y') + "\r\nz", {std::string(STREAM_READ_LINE_MAX_SIZE, 'y'), "z"}},
    };
    TempCard card;
    for(size_t i = 0; i < std::size(cases); i++) card.write("ext/lines" + std::to_string(i), cases[i].content);
    with_storage(card, [&](Storage* storage) {
        for(Kind kind : kKinds) {
            for(size_t i = 0; i < std::size(cases); i++) {
                const std::string path = "/ext/lines" + std::to_string(i);
                Stream* stream = open_stream(storage, kind, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
                ASSERT_NE(stream, nullptr);
                size_t offset = 0;
                for(const auto& expected : cases[i].lines) {
                    bool got = false;
                    EXPECT_EQ(read_line(stream, &got), expected) << kind_name(kind) << " case " << i;
                    EXPECT_TRUE(got);
                    // The stream stands right after the line feed (carriage returns count as read).
                    offset = cases[i].content.find('\n', offset);
                    // Without a further line feed, the line reaches to the end of the content. For
                    // "abc\r\ndef" the expected offsets are 5 and then 8.
                    offset = offset == std::string::npos ? cases[i].content.size() : offset + 1;
                    EXPECT_EQ(S(stream_tell(stream)), offset) << kind_name(kind) << " case " << i;
                }
                // Starts as true so that the check below proves the call cleared it.
                bool got = true;
                EXPECT_EQ(read_line(stream, &got), "") << kind_name(kind) << " case " << i;
                EXPECT_FALSE(got);
                S((stream_free(stream), 0));
            }
        }
    });
}

// The bound counts the bytes kept, line feed included; a longer line is reported and read past.
TEST(Stream, ReadLineLimited) {
    TempCard card;
    card.write("ext/lines", "abcdef\nabc\nabcd\n\r\r\r\r\r\n" + std::string(5000, 'q'));
    struct Expected {
        std::string line;
        bool too_long;
    };
    const Expected expected[] = {{"abcd", true}, {"abc\n", false}, {"abcd", true}, {"\n", false}, {"qqqq", true}};
    with_storage(card, [&](Storage* storage) {
        for(Kind kind : kKinds) {
            Stream* stream = open_stream(storage, kind, "/ext/lines", FSAM_READ, FSOM_OPEN_EXISTING);
            ASSERT_NE(stream, nullptr);
            KovaString* line = S(kova_string_alloc());
            for(const Expected& e : expected) {
                // Starts as the opposite of the expected value, so a call that left the flag
                // untouched would fail the check.
                bool too_long = !e.too_long;
                // A cut line is still a success; only the flag tells it from a complete one.
                EXPECT_TRUE(S(stream_read_line_limited(stream, line, 4, &too_long)));
                EXPECT_EQ(std::string(kova_string_get_cstr(line)), e.line) << kind_name(kind);
                EXPECT_EQ(too_long, e.too_long) << kind_name(kind) << " " << e.line;
            }
            // At the end of the file the call must return false and also clear a flag left set by
            // an earlier line.
            bool too_long = true;
            EXPECT_FALSE(S(stream_read_line_limited(stream, line, 4, &too_long)));
            EXPECT_FALSE(too_long);
            EXPECT_TRUE(S(stream_eof(stream)));
            S((kova_string_free(line), 0));
            S((stream_free(stream), 0));
        }
    });
}

// A seek outside the file returns false but still moves, to the nearer end of the file: in the
// five-byte file, 10 from the start lands on 5 and -1 lands on 0. The end itself is a valid
// target, as the last step shows.
TEST(Stream, SeekClampsToTheFile) {
    TempCard card;
    card.write("ext/five", "12345");
    with_storage(card, [&](Storage* storage) {
        for(Kind kind : kKinds) {
            Stream* stream = open_stream(storage, kind, "/ext/five", FSAM_READ, FSOM_OPEN_EXISTING);
            ASSERT_NE(stream, nullptr);
            struct Step {
                int32_t offset;
                StreamOffset type;
                bool ok;
                size_t position;
            };
            // The steps build on each other, so their order matters: -2 from the end gives 3, +1
            // gives 4, and +2 would be 6 and stops at 5.
            const Step steps[] = {
                {10, StreamOffsetFromStart, false, 5}, {-1, StreamOffsetFromStart, false, 0},
                {-2, StreamOffsetFromEnd, true, 3},    {1, StreamOffsetFromCurrent, true, 4},
                {2, StreamOffsetFromCurrent, false, 5}, {-6, StreamOffsetFromEnd, false, 0},
                {5, StreamOffsetFromStart, true, 5},
            };
            for(const auto& step : steps) {
                EXPECT_EQ(S(stream_seek(stream, step.offset, step.type)), step.ok)
                    << kind_name(kind) << " " << step.offset << "/" << step.type;
                EXPECT_EQ(S(stream_tell(stream)), step.position) << kind_name(kind) << " " << step.offset;
            }
            S((stream_free(stream), 0));
        }
    });
}

TEST(Stream, SeekToChar) {
    // Markers on both sides of the 32-byte chunk boundaries.
    std::string content(100, '.');
    // Bytes 31 and 32 are the last of one chunk and the first of the next, so a search that skips
    // or repeats a byte at the boundary gives a wrong position. Byte 0 tests the lower end of a
    // backward search.
    content[0] = '#';
    content[31] = '#';
    content[32] = '#';
    content[70] = '#';
    TempCard card;
    card.write("ext/chars", content);
    with_storage(card, [&](Storage* storage) {
        for(Kind kind : kKinds) {
            Stream* stream = open_stream(storage, kind, "/ext/chars", FSAM_READ, FSOM_OPEN_EXISTING);
            ASSERT_NE(stream, nullptr);
            auto seek_to = [&](size_t position, StreamDirection direction) {
                S(stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart));
                const bool found = S(stream_seek_to_char(stream, '#', direction));
                // A miss is encoded as -1 minus the position, which keeps it negative even at 0: a
                // miss there gives -1, whereas a marker found at 0 gives 0. One number thus checks
                // both the result and that a miss does not move the stream.
                return found ? static_cast<long>(S(stream_tell(stream))) : -1 - static_cast<long>(S(stream_tell(stream)));
            };
            // Found positions, or -1 - the (unchanged) position when not found.
            EXPECT_EQ(seek_to(0, StreamDirectionForward), 31) << kind_name(kind);  // not the one under it
            EXPECT_EQ(seek_to(31, StreamDirectionForward), 32) << kind_name(kind);
            EXPECT_EQ(seek_to(33, StreamDirectionForward), 70) << kind_name(kind);
            EXPECT_EQ(seek_to(70, StreamDirectionForward), -1 - 70) << kind_name(kind);
            // At the end there is nothing ahead to search, and at 0 nothing behind; both are plain
            // misses.
            EXPECT_EQ(seek_to(100, StreamDirectionForward), -1 - 100) << kind_name(kind);
            EXPECT_EQ(seek_to(0, StreamDirectionBackward), -1 - 0) << kind_name(kind);
            // A backward search from the end position, one past the last byte, covers the whole
            // file. Like the forward one, it leaves out the byte under the stream: from 70 it goes
            // on to 32.
            EXPECT_EQ(seek_to(100, StreamDirectionBackward), 70) << kind_name(kind);
            EXPECT_EQ(seek_to(70, StreamDirectionBackward), 32) << kind_name(kind);
            EXPECT_EQ(seek_to(32, StreamDirectionBackward), 31) << kind_name(kind);
            EXPECT_EQ(seek_to(31, StreamDirectionBackward), 0) << kind_name(kind);
            EXPECT_EQ(seek_to(1, StreamDirectionBackward), 0) << kind_name(kind);
            S((stream_free(stream), 0));
        }
    });
}

// The source holds 700 bytes and 1000 are requested. The copy reports 512, and the destination
// holds just those; the remaining 188 bytes are neither counted nor written.
TEST(Stream, CopyCountsOnlyCompleteChunks) {
    TempCard card;
    card.write("ext/src", std::string(700, 'a'));
    with_storage(card, [&](Storage* storage) {
        Stream* from = open_stream(storage, Kind::Buffered, "/ext/src", FSAM_READ, FSOM_OPEN_EXISTING);
        Stream* to = open_stream(storage, Kind::File, "/ext/dst", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        // A failed ASSERT leaves only this lambda, not the test, so the check after with_storage
        // runs in that case too.
        ASSERT_TRUE(from && to);
        EXPECT_EQ(S(stream_copy(from, to, 1000)), 512u);
        EXPECT_EQ(S(stream_size(to)), 512u);
        S((stream_free(from), stream_free(to), 0));
    });
    // The file is read from the host only after both streams are freed and the run has ended.
    EXPECT_EQ(card.read("ext/dst"), std::string(512, 'a'));
}

// Random reads, writes and seeks on a stream and on a string model of the file; every result and the
// final file must agree. Sizes straddle the 1024-byte cache.
TEST(Stream, RandomOperationsAgreeWithAModel) {
    TempCard card;
    std::string models[2];
    // The fixed seed makes the sequence repeatable, so the step number in a failure message points
    // at the same operation on the next run.
    std::mt19937 random(11);
    for(auto& model : models) {
        model.resize(3000);
        for(auto& c : model) c = static_cast<char>('a' + random() % 26);
    }
    card.write("ext/model0", models[0]);
    card.write("ext/model1", models[1]);
    with_storage(card, [&](Storage* storage) {
        for(Kind kind : kKinds) {
            // Each kind works on its own file and model, so changes made through the first stream
            // cannot affect the second.
            std::string& model = models[kind == Kind::File ? 0 : 1];
            const std::string path = kind == Kind::File ? "/ext/model0" : "/ext/model1";
            Stream* stream = open_stream(storage, kind, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
            ASSERT_NE(stream, nullptr);
            size_t position = 0;
            for(int step = 0; step < 400; step++) {
                // 0 writes, 1 reads, 2 and 3 seek, so about half of the steps move the position
                // and the caches are left and re-entered often.
                const uint32_t op = random() % 4;
                // About a third of the lengths range up to 2499, more than two caches; the rest
                // stay below 40, so that several operations fall into the same cache.
                const size_t length = random() % 3 == 0 ? random() % 2500 : random() % 40;
                if(op == 0) {
                    std::string data(length, '\0');
                    for(auto& c : data) c = static_cast<char>('A' + random() % 26);
                    ASSERT_EQ(S(stream_write(stream, reinterpret_cast<const uint8_t*>(data.data()), length)), length);
                    // The model grows first, so that the replaced range exists in full. A write at
                    // 2990 of 40 bytes extends a 3000-byte model to 3030.
                    if(position + length > model.size()) model.resize(position + length);
                    model.replace(position, length, data);
                    position += length;
                } else if(op == 1) {
                    // `position` never exceeds the model's size, which substr requires; at the end
                    // it gives an empty string, matching a read of 0 bytes.
                    const std::string expected = model.substr(position, length);
                    ASSERT_EQ(read_all(stream, length), expected) << kind_name(kind) << " step " << step;
                    position += expected.size();
                } else {
                    const auto type = static_cast<StreamOffset>(random() % 3);
                    // Gives -1200 to 1199. The cast comes before the subtraction, since the
                    // unsigned value would otherwise wrap instead of turning negative.
                    const int32_t offset = static_cast<int32_t>(random() % 2400) - 1200;
                    const int64_t base = type == StreamOffsetFromStart ? 0
                                         : type == StreamOffsetFromEnd ? static_cast<int64_t>(model.size())
                                                                       : static_cast<int64_t>(position);
                    const int64_t target = base + offset;
                    const bool inside = target >= 0 && target <= static_cast<int64_t>(model.size());
                    ASSERT_EQ(S(stream_seek(stream, offset, type)), inside) << kind_name(kind) << " step " << step;
                    // Follows the clamping rule: a target before the start becomes 0, one past the
                    // end becomes the size.
                    position = inside ? static_cast<size_t>(target) : target < 0 ? 0 : model.size();
                }
                ASSERT_EQ(S(stream_tell(stream)), position) << kind_name(kind) << " step " << step;
                ASSERT_EQ(S(stream_size(stream)), model.size()) << kind_name(kind) << " step " << step;
                ASSERT_EQ(S(stream_eof(stream)), position == model.size()) << kind_name(kind) << " step " << step;
            }
            S((stream_free(stream), 0));
        }
    });
    // Compared only after both streams have been freed, when a buffered stream's pending writes
    // have reached the card.
    EXPECT_TRUE(card.read("ext/model0") == models[0]);
    EXPECT_TRUE(card.read("ext/model1") == models[1]);
}

TEST(BufferedStream, PendingBytesReachTheFileOnSyncCloseAndFree) {
    TempCard card;
    with_storage(card, [&](Storage* storage) {
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/out", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        ASSERT_NE(stream, nullptr);
        S(stream_write(stream, reinterpret_cast<const uint8_t*>("hello"), 5));
        {
            sim::HostScope host;
            // Five bytes do not fill the cache, so the host still sees an empty file. This check
            // gives the one after the sync its meaning.
            EXPECT_EQ(card.read("ext/out"), "");  // still in the cache
        }
        EXPECT_TRUE(S(buffered_file_stream_sync(stream)));
        {
            sim::HostScope host;
            EXPECT_EQ(card.read("ext/out"), "hello");
        }
        S(stream_write(stream, reinterpret_cast<const uint8_t*>(" world"), 6));
        // Close writes out what is pending and reports whether that worked. The stream object
        // outlives it and still has to be freed.
        EXPECT_TRUE(S(buffered_file_stream_close(stream)));
        {
            sim::HostScope host;
            EXPECT_EQ(card.read("ext/out"), "hello world");
        }
        S((stream_free(stream), 0));

        stream = open_stream(storage, Kind::Buffered, "/ext/out", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        S(stream_seek(stream, 0, StreamOffsetFromEnd));
        S(stream_write(stream, reinterpret_cast<const uint8_t*>("!"), 1));
        S((stream_free(stream), 0));

        stream = open_stream(storage, Kind::Buffered, "/ext/out", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // Cleaning empties the file, which leaves the stream at position 0 and at the end at once.
        S((stream_clean(stream), 0));
        EXPECT_EQ(S(stream_size(stream)), 0u);
        EXPECT_TRUE(S(stream_eof(stream)));
        S((stream_free(stream), 0));
    });
    EXPECT_EQ(card.read("ext/out"), "");
}

// Insert callback: writes the C string passed as context, without its terminator, at the stream's
// current position. A short write is reported as failure.
bool insert_text(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    const size_t length = strlen(text);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), length) == length;
}

// Writes nothing and fails, to show that a callback's failure becomes the result of the whole
// operation.
bool failing_insert(Stream*, const void*) {
    return false;
}

TEST(Stream, DeleteAndInsert) {
    struct Case {
        size_t position;
        size_t delete_size;
        const char* insert;  // null: no callback
        const char* result;
        size_t new_position;
    };
    // Deletion starts at the position and stops at the end of the file: 100 bytes from 8 remove
    // only "89". The stream ends up behind the inserted text, so 3 with "abc" gives 6, and with
    // nothing inserted it stays put. The empty string differs from null in that the callback does
    // run, writing zero bytes.
    const Case cases[] = {
        {3, 2, "abc", "012abc56789", 6},
        {0, 0, "xy", "xy0123456789", 2},
        {10, 5, "end", "0123456789end", 13},
        {8, 100, nullptr, "01234567", 8},
        {4, 3, "", "0123789", 4},
    };
    TempCard card;
    with_storage(card, [&](Storage* storage) {
        for(Kind kind : kKinds) {
            for(const auto& c : cases) {
                // Creating the file anew empties it, so no case sees the result of the one before.
                Stream* stream = open_stream(storage, kind, "/ext/edit", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
                ASSERT_NE(stream, nullptr);
                // Written through the stream: a buffered stream still holds the bytes in its cache.
                S(stream_write(stream, reinterpret_cast<const uint8_t*>("0123456789"), 10));
                S(stream_seek(stream, static_cast<int32_t>(c.position), StreamOffsetFromStart));
                EXPECT_TRUE(S(stream_delete_and_insert(stream, c.delete_size, c.insert ? insert_text : nullptr, c.insert)));
                EXPECT_EQ(S(stream_tell(stream)), c.new_position) << kind_name(kind) << " " << c.result;
                S(stream_rewind(stream));
                EXPECT_EQ(read_all(stream, 100), c.result) << kind_name(kind);
                S((stream_free(stream), 0));
            }
            Stream* stream = open_stream(storage, kind, "/ext/edit", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
            S(stream_write(stream, reinterpret_cast<const uint8_t*>("abc"), 3));
            // The stream stands at 3, the end of "abc", so there is nothing to delete and only the
            // callback's failure counts.
            EXPECT_FALSE(S(stream_delete_and_insert(stream, 1, failing_insert, nullptr))) << kind_name(kind);
            S((stream_free(stream), 0));
        }
    });
    // No scratch file is left behind.
    EXPECT_FALSE(card.exists("ext/.scratch.pad"));
    // Both kinds use the same path, so this is the file of the last one, the buffered stream: its
    // text has survived the failed insertion.
    EXPECT_EQ(card.read("ext/edit"), "abc");
}

// Runs the system directly instead of through with_storage, which expects a finished run, while
// here the crash is the expected outcome. The stream is a valid one of the wrong kind, so it is
// the kind check that has to stop it.
TEST(Stream, KindChecksAreFatal) {
    TempCard card;
    const auto result = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        Stream* stream = S(file_stream_alloc(storage));
        S(buffered_file_stream_open(stream, "/ext/x", FSAM_READ, FSOM_OPEN_EXISTING));
    });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
}

}  // namespace
