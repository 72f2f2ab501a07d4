/*
 * Tests the microtar reader and writer against GNU tar, bsdtar and hand-built archives. Most tests
 * put an archive into an in-memory stream and drain it through one listing helper, which also
 * checks that the reader never tried to seek backwards to a non-zero offset. A shared description
 * of a file tree is either created on disk for an outside program to pack or written directly with
 * microtar, and the results are compared with that description. Damaged and extended headers are
 * assembled byte by byte with correct checksums, so that the field parsers see them. Outside
 * programs run through the shell inside temporary directories that are deleted afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "microtar.h"
#include "microtar_stdio.h"

// Defined in a source compiled as C, so it needs C linkage here; it returns non-zero when every
// step worked.
extern "C" int microtar_c_round_trip(void);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kVectors = fs::path(VECTORS_DIR) / "heatshrink";

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened records a test failure but does not stop the caller, which then
    // gets an empty vector.
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

struct Command {
    // This is the raw value from std::system, not a decoded exit code, so the tests only compare
    // it with 0.
    int status;
    std::string out;
    std::string err;
};

// Runs cmd with dir as its working directory, which is why callers can use relative names such as
// out.tar. Output goes through two files in dir that are removed once read; the archives made here
// pack only "tree", so these files never end up in them.
Command run(const std::string& cmd, const fs::path& dir) {
    const fs::path out = dir / ".cmd_out";
    const fs::path err = dir / ".cmd_err";
    const std::string full =
        "cd '" + dir.string() + "' && " + cmd + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(full.c_str());
    const Bytes o = read_file(out);
    const Bytes e = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return {status, std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline treats the newline as a terminator, so "a\nb\n" gives two elements and empty text
    // gives none.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// In-memory stream. Like the compressed-archive reader on the device, it refuses to seek backwards except to
// 0.
struct MemStream {
    Bytes data;
    size_t pos = 0;
    bool closed = false;
    // Counts refused seeks. A reader could recover from a refusal unnoticed, so tests check that
    // this stays 0.
    int backward_seeks = 0;

    static int read(void* s, void* out, unsigned size) {
        auto* m = static_cast<MemStream*>(s);
        // pos may lie past the end after a seek, so it is compared first; only then can the
        // unsigned subtraction not wrap. With 100 bytes of data and pos at 512, the first test
        // already fails the read. A failed read copies nothing and leaves pos alone.
        if (m->pos > m->data.size() || m->data.size() - m->pos < size) return MTAR_EREADFAIL;
        std::memcpy(out, m->data.data() + m->pos, size);
        m->pos += size;
        return MTAR_ESUCCESS;
    }
    static int write(void* s, const void* in, unsigned size) {
        auto* m = static_cast<MemStream*>(s);
        // The buffer only grows, so overwriting earlier bytes keeps whatever follows them.
        if (m->data.size() < m->pos + size) m->data.resize(m->pos + size);
        std::memcpy(m->data.data() + m->pos, in, size);
        m->pos += size;
        return MTAR_ESUCCESS;
    }
    static int seek(void* s, unsigned offset) {
        auto* m = static_cast<MemStream*>(s);
        // At pos 1024 a seek to 512 is refused, while 1024 and 0 are accepted. Seeking past the
        // end also succeeds, so a truncated archive shows up only at the next read.
        if (offset != 0 && offset < m->pos) {
            ++m->backward_seeks;
            return MTAR_ESEEKFAIL;
        }
        m->pos = offset;
        return MTAR_ESUCCESS;
    }
    static int close(void* s) {
        static_cast<MemStream*>(s)->closed = true;
        return MTAR_ESUCCESS;
    }
};

constexpr mtar_ops_t kMemOps = {MemStream::read, MemStream::write, MemStream::seek, MemStream::close};
// With read as the only callback, skipping over data can only be done by reading it, and going
// back is impossible.
constexpr mtar_ops_t kMemOpsNoSeek = {MemStream::read, nullptr, nullptr, nullptr};

struct Entry {
    std::string name;
    unsigned type;
    unsigned size;
    std::string linkname;
    Bytes content;
};

// On an error, entries still holds everything that was read completely before it.
struct Listing {
    int result;
    std::vector<Entry> entries;
};

// Reads every entry the way the extraction code does: the data in pieces until mtar_eof_data.
Listing list(mtar_t* tar, unsigned piece = 777) {
    // A lambda converts to the plain function pointer mtar_foreach takes only if it captures
    // nothing, so its state travels through the void pointer in this struct.
    struct Ctx {
        Listing* listing;
        unsigned piece;
    };
    Listing listing;
    Ctx ctx{&listing, piece};
    listing.result = mtar_foreach(
        tar,
        [](mtar_t* t, const mtar_header_t* h, void* param) -> int {
            auto* c = static_cast<Ctx*>(param);
            Entry e{h->name, h->type, h->size, h->linkname, {}};
            // The default piece of 777 bytes is no multiple of 512, so reads of larger files start
            // and end in the middle of records.
            Bytes buf(c->piece);
            while (!mtar_eof_data(t)) {
                const int n = mtar_read_data(t, buf.data(), c->piece);
                // Data is still owed here, so 0 is as much a failure as a negative count;
                // accepting it would loop forever. The error recorded in the handle is preferred,
                // and MTAR_EFAILURE ensures that the walk stops even if none was recorded.
                if (n <= 0) return mtar_last_error(t) != MTAR_ESUCCESS ? mtar_last_error(t) : MTAR_EFAILURE;
                e.content.insert(e.content.end(), buf.begin(), buf.begin() + n);
            }
            // Added only after all its data has arrived, so an entry cut short never shows up in
            // the listing.
            c->listing->entries.push_back(std::move(e));
            return 0;
        },
        &ctx);
    return listing;
}

Listing list_bytes(const Bytes& archive, const mtar_ops_t& ops = kMemOps) {
    MemStream m{archive};
    mtar_t tar;
    EXPECT_EQ(mtar_init(&tar, MTAR_READ, &ops, &m), MTAR_ESUCCESS);
    Listing l = list(&tar);
    // Checked here so that every test that lists bytes also proves forward-only reading, damaged
    // archives included.
    EXPECT_EQ(m.backward_seeks, 0);
    return l;
}

class TempDir {
  public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "microtar_test_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer; path_
        // then keeps its own copy of the name.
        path_ = mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// ---- Test tree -------------------------------------------------------------------------------------------

struct TreeItem {
    std::string path;  // relative, no trailing slash
    bool dir;
    Bytes content;
};

Bytes random_bytes(size_t n, unsigned seed) {
    // The fixed seed gives the same bytes in every run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Names up to 255 bytes, splittable into ustar prefix and name; `long_names` adds paths that only the GNU and
// pax formats hold.
std::vector<TreeItem> make_tree(bool long_names) {
    // Three such components together exceed the 100-byte ustar name field, so a path below them
    // has to be split at a slash between prefix and name.
    const std::string d40(40, 'd');
    const std::string deep = "tree/" + d40 + "1/" + d40 + "2/" + d40 + "3";  // 128 bytes
    // Directories come before their contents because create_tree does not create missing parents
    // for files. The writer test also expects the archive listing in this order. File sizes cover
    // the padding cases: 0 and 512 bytes need none, while 70001 bytes leave 369 in the last
    // record.
    std::vector<TreeItem> t = {
        {"tree", true, {}},
        {"tree/empty_dir", true, {}},
        {"tree/a folder with spaces", true, {}},
        {"tree/a folder with spaces/readme.txt", false, text("read me\n")},
        {"tree/empty.txt", false, {}},
        {"tree/binary.bin", false, random_bytes(70001, 1)},
        {"tree/record.bin", false, random_bytes(512, 2)},
        {"tree/" + std::string(95, 'n'), false, text("name field exactly full")},  // 100 bytes
        {"tree/\xc3\xbcml\xc3\xa4ut.txt", false, text("utf-8 name")},
        {"tree/" + d40 + "1", true, {}},
        {"tree/" + d40 + "1/" + d40 + "2", true, {}},
        {deep, true, {}},
        {deep + "/" + std::string(90, 'f') + ".txt", false, text("prefix and name")},  // 223 bytes
        {deep + "/empty_deep", true, {}},
    };
    if (long_names) {
        // A component of 150 bytes cannot fit the 100-byte ustar name field, and there is no slash
        // inside it to split at. The file below it has a path of 5 + 150 + 1 + 144 = 300 bytes.
        const std::string c150(150, 'c');
        t.push_back({"tree/" + c150, true, {}});
        t.push_back({"tree/" + c150 + "/" + std::string(140, 'g') + ".bin", false, random_bytes(1500, 3)});
        t.push_back({deep + "/" + std::string(200, 'h'), false, text("long component")});
    }
    return t;
}

void create_tree(const fs::path& root, const std::vector<TreeItem>& tree) {
    for (const TreeItem& item : tree) {
        if (item.dir) {
            fs::create_directories(root / item.path);
        } else {
            write_file(root / item.path, item.content);
        }
    }
}

// Names and contents as the archive must deliver them (directory names end in '/').
void expect_tree(const std::vector<Entry>& entries, const std::vector<TreeItem>& tree) {
    // The map points into entries, which outlives it. A failed emplace reveals a name that was
    // delivered twice.
    std::map<std::string, const Entry*> by_name;
    for (const Entry& e : entries) {
        EXPECT_TRUE(by_name.emplace(e.name, &e).second) << "duplicate " << e.name;
    }
    // Equal counts, no duplicates and every item found together mean that both sets match exactly;
    // order is not compared here.
    EXPECT_EQ(entries.size(), tree.size());
    for (const TreeItem& item : tree) {
        const std::string name = item.dir ? item.path + "/" : item.path;
        const auto it = by_name.find(name);
        // A failed ASSERT returns from this helper only, so the calling test carries on with its
        // remaining checks.
        ASSERT_NE(it, by_name.end()) << "missing " << name;
        const Entry& e = *it->second;
        EXPECT_EQ(e.type, item.dir ? unsigned{MTAR_TDIR} : unsigned{MTAR_TREG}) << name;
        if (!item.dir) {
            EXPECT_EQ(e.size, item.content.size()) << name;
            EXPECT_TRUE(e.content == item.content) << name;
        }
    }
}

// ---- Reading archives made by other programs -------------------------------------------------------------

TEST(ReferenceArchive, ListsAndExtractsLikeGnuTar) {
    const fs::path tar_path = kVectors / "tree_ustar.tar";
    const Listing got = list_bytes(read_file(tar_path));
    ASSERT_EQ(got.result, MTAR_ESUCCESS) << mtar_strerror(got.result);

    TempDir tmp;
    // By default GNU tar may escape unusual bytes in listed names; literal style prints them raw,
    // so they can be compared with the header names.
    const Command listed = run("tar --quoting-style=literal -tf '" + tar_path.string() + "'", tmp.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> names;
    for (const Entry& e : got.entries) names.push_back(e.name);
    EXPECT_EQ(names, lines(listed.out));

    // The files GNU tar extracts serve as the reference for the contents the reader delivered.
    ASSERT_EQ(run("tar -xf '" + tar_path.string() + "'", tmp.path()).status, 0);
    int files = 0;
    for (const Entry& e : got.entries) {
        const fs::path on_disk = tmp.path() / e.name;
        if (e.type == MTAR_TDIR) {
            EXPECT_TRUE(fs::is_directory(on_disk)) << e.name;
        } else {
            ASSERT_EQ(e.type, unsigned{MTAR_TREG}) << e.name;
            EXPECT_TRUE(e.content == read_file(on_disk)) << e.name;
            ++files;
        }
    }
    // Guards against the loop passing without having compared any file.
    EXPECT_EQ(files, 3);
}

struct Tool {
    const char* name;
    const char* create;  // archive command; the archive is out.tar, the tree is "tree"
    // False for the ustar commands, since that format cannot store the extra paths that make_tree
    // adds.
    bool long_names;
};

class ForeignArchive : public testing::TestWithParam<Tool> {};

TEST_P(ForeignArchive, NamesAndContentsComeOutExactly) {
    const Tool& tool = GetParam();
    // Only bsdtar is optional. The check looks at the first six characters of the command, so a
    // bsdtar command has to start with that word.
    if (std::strncmp(tool.create, "bsdtar", 6) == 0 && !fs::exists("/usr/bin/bsdtar")) {
        GTEST_SKIP() << "bsdtar not installed";
    }
    TempDir tmp;
    const std::vector<TreeItem> tree = make_tree(tool.long_names);
    create_tree(tmp.path(), tree);
    const Command made = run(tool.create, tmp.path());
    ASSERT_EQ(made.status, 0) << made.err;

    const Listing got = list_bytes(read_file(tmp.path() / "out.tar"));
    ASSERT_EQ(got.result, MTAR_ESUCCESS) << mtar_strerror(got.result);
    expect_tree(got.entries, tree);

    // GNU tar, as an independent reader, sees the same names in the same order.
    const Command listed = run("tar --quoting-style=literal -tf out.tar", tmp.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> names;
    for (const Entry& e : got.entries) names.push_back(e.name);
    EXPECT_EQ(names, lines(listed.out));
}

// The trailing lambda names each case after its tool; GoogleTest requires these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, ForeignArchive,
    testing::Values(Tool{"gnu_ustar", "tar --format=ustar -cf out.tar tree", false},
                    Tool{"gnu_gnu", "tar --format=gnu -cf out.tar tree", true},
                    Tool{"gnu_pax", "tar --format=pax -cf out.tar tree", true},
                    Tool{"bsdtar_ustar", "bsdtar --format ustar -cf out.tar tree", false},
                    Tool{"bsdtar_pax", "bsdtar --format pax -cf out.tar tree", true}),
    [](const testing::TestParamInfo<Tool>& info) { return std::string(info.param.name); });

// The parameterised cases are registered under Tools/ForeignArchive, which leaves the plain suite
// name free for this test.
TEST(ForeignArchive, NameBeyondCapacityIsAnErrorNotATruncation) {
    TempDir tmp;
    // Grows by 101 bytes per round until it is at least 50 bytes over the limit. No single
    // component exceeds 100 bytes, so the file system accepts each of them.
    std::string path = "tree";
    while (path.size() < MTAR_NAME_MAX + 50) path += "/" + std::string(100, 'x');
    fs::create_directories(tmp.path() / path);
    write_file(tmp.path() / path / "f", text("x"));
    for (const char* format : {"gnu", "pax"}) {
        ASSERT_EQ(run(std::string("tar --format=") + format + " -cf out.tar tree", tmp.path()).status, 0);
        const Listing got = list_bytes(read_file(tmp.path() / "out.tar"));
        EXPECT_EQ(got.result, MTAR_ENAMETOOLONG) << format;
        for (const Entry& e : got.entries) {
            // Entries listed before the error must be true parents of the path. Their trailing
            // slash fits the prefix comparison, as "tree/" does against "tree/xxx". A shortened or
            // mangled name would have to pass this test and the length limit below.
            EXPECT_EQ(path.compare(0, e.name.size(), e.name), 0) << format << ": " << e.name;
            EXPECT_LT(e.name.size(), size_t{MTAR_NAME_MAX}) << format;
        }
    }
}

// ---- Writing ---------------------------------------------------------------------------------------------

TEST(Writer, ArchiveListsAndExtractsWithGnuTar) {
    TempDir tmp;
    const std::vector<TreeItem> tree = make_tree(true);
    // Longer than the 100-byte ustar link field, so the writer needs an extended form for the
    // target.
    const std::string link_target(150, 't');
    const fs::path archive = tmp.path() / "ours.tar";
    {
        mtar_t tar;
        ASSERT_EQ(mtar_open(&tar, archive.c_str(), "w"), MTAR_ESUCCESS);
        for (const TreeItem& item : tree) {
            if (item.dir) {
                ASSERT_EQ(mtar_write_dir_header(&tar, (item.path + "/").c_str()), MTAR_ESUCCESS) << item.path;
                continue;
            }
            const auto size = static_cast<unsigned>(item.content.size());
            ASSERT_EQ(mtar_write_file_header(&tar, item.path.c_str(), size), MTAR_ESUCCESS) << item.path;
            // Pieces of 1000 bytes do not line up with 512-byte records, so the writer must carry
            // its position between calls. The file of 70001 bytes takes 70 full pieces and one of
            // a single byte; an empty file skips the loop and consists of its header alone.
            for (unsigned at = 0; at < size; at += 1000) {  // data in pieces
                ASSERT_EQ(mtar_write_data(&tar, item.content.data() + at, std::min(1000u, size - at)),
                          MTAR_ESUCCESS);
            }
        }
        // Zeroed first, so that the size is 0 and every field not set below is defined.
        mtar_header_t link{};
        link.mode = 0777;
        link.type = MTAR_TSYM;
        std::strcpy(link.name, "tree/link");
        std::strcpy(link.linkname, link_target.c_str());
        ASSERT_EQ(mtar_write_header(&tar, &link), MTAR_ESUCCESS);
        ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
        // Closing flushes the buffered output, which the size check and GNU tar below depend on.
        ASSERT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    }
    EXPECT_EQ(fs::file_size(archive) % 512, 0u);

    const Command listed = run("tar --quoting-style=literal -tf ours.tar", tmp.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    // GNU tar can print warnings, for example about a lone zero block, and still exit with 0, so
    // stderr has to be empty as well.
    EXPECT_EQ(listed.err, "");
    std::vector<std::string> expected;
    for (const TreeItem& item : tree) expected.push_back(item.dir ? item.path + "/" : item.path);
    expected.push_back("tree/link");
    EXPECT_EQ(lines(listed.out), expected);

    // Extracting into a separate directory keeps the results apart from the archive, which is then
    // reached as ../ours.tar.
    const fs::path out = tmp.path() / "x";
    fs::create_directory(out);
    const Command extracted = run("tar -xf ../ours.tar", out);
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    for (const TreeItem& item : tree) {
        if (item.dir) {
            EXPECT_TRUE(fs::is_directory(out / item.path)) << item.path;
        } else {
            EXPECT_TRUE(read_file(out / item.path) == item.content) << item.path;
        }
    }
    // The target does not exist, so the link itself is read instead of being followed.
    EXPECT_EQ(fs::read_symlink(out / "tree/link").string(), link_target);

    // And our own reader gets everything back.
    mtar_t tar;
    ASSERT_EQ(mtar_open(&tar, archive.c_str(), "r"), MTAR_ESUCCESS);
    Listing got = list(&tar);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(got.result, MTAR_ESUCCESS) << mtar_strerror(got.result);
    ASSERT_FALSE(got.entries.empty());
    EXPECT_EQ(got.entries.back().type, unsigned{MTAR_TSYM});
    EXPECT_EQ(got.entries.back().linkname, link_target);
    // The link is not part of tree, and expect_tree compares the counts, so it has to go first.
    got.entries.pop_back();
    expect_tree(got.entries, tree);
}

TEST(Writer, RejectsCallsOutOfSequence) {
    MemStream m;
    mtar_t tar;
    ASSERT_EQ(mtar_init(&tar, MTAR_WRITE, &kMemOps, &m), MTAR_ESUCCESS);
    // A refused call must leave the handle usable, which is why each rejection in this test is
    // followed by a call that succeeds.
    EXPECT_EQ(mtar_write_file_header(&tar, "", 0), MTAR_EMISUSE);
    ASSERT_EQ(mtar_write_file_header(&tar, "a", 10), MTAR_ESUCCESS);
    // One byte too many refuses the whole call: nothing is stored, and the two halves of 5 bytes
    // below still fit the declared 10.
    EXPECT_EQ(mtar_write_data(&tar, "0123456789x", 11), MTAR_EMISUSE);  // more than declared
    ASSERT_EQ(mtar_write_data(&tar, "01234", 5), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_dir_header(&tar, "d/"), MTAR_EMISUSE);  // data still owed
    EXPECT_EQ(mtar_finalize(&tar), MTAR_EMISUSE);
    ASSERT_EQ(mtar_write_data(&tar, "56789", 5), MTAR_ESUCCESS);
    EXPECT_EQ(m.data.size(), 1024u);  // header + one padded data record
    mtar_header_t h;
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EMISUSE);  // wrong access mode
    ASSERT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    // Finalizing adds two zero records of 512 bytes to the 1024 already there.
    EXPECT_EQ(m.data.size(), 2048u);
    EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
    EXPECT_TRUE(m.closed);
    EXPECT_FALSE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_write_dir_header(&tar, "d/"), MTAR_EMISUSE);
}

// ---- Damaged archives ------------------------------------------------------------------------------------

// A small archive: dir/, dir/a.txt (600 bytes), dir/b.txt (5 bytes).
Bytes small_archive() {
    // Offsets used by the tests: header of dir/ at 0, header of a.txt at 512, its data at 1024
    // padded to 2048, header of b.txt at 2048, its data at 2560, and the two end records from 3072
    // to 4096.
    MemStream m;
    mtar_t tar;
    mtar_init(&tar, MTAR_WRITE, &kMemOps, &m);
    const Bytes a = random_bytes(600, 7);
    mtar_write_dir_header(&tar, "dir/");
    mtar_write_file_header(&tar, "dir/a.txt", 600);
    mtar_write_data(&tar, a.data(), 600);
    mtar_write_file_header(&tar, "dir/b.txt", 5);
    mtar_write_data(&tar, "hello", 5);
    mtar_finalize(&tar);
    return m.data;
}

TEST(DamagedArchive, TruncationIsAnErrorWhereverItFalls) {
    const Bytes full = small_archive();
    // Three headers, two data records for a.txt, one for b.txt and two end records make 8. This
    // also covers the status codes that small_archive ignores.
    ASSERT_EQ(full.size(), 512u * 8);
    ASSERT_EQ(list_bytes(full).result, MTAR_ESUCCESS);
    // The offsets follow the layout of small_archive. Data of a.txt ends at 1624, so that cut
    // removes only padding. At 3072 every file is complete, yet the missing end records must still
    // be reported.
    const struct {
        size_t cut;
        const char* where;
    } cases[] = {{0, "empty file"},
                 {100, "inside the first header"},
                 {512, "after a header"},
                 {1024 + 300, "inside file data"},
                 {1024 + 600, "inside padding"},
                 {2048, "between entries"},
                 {2560 + 3, "inside the last file's data"},
                 {3072, "before the end-of-archive records"}};
    for (const auto& c : cases) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.cut));
        // With seek, a skip can jump past the end and only the next read fails; without it, the
        // skip itself runs out of data. Both must give the same error.
        for (const mtar_ops_t* ops : {&kMemOps, &kMemOpsNoSeek}) {
            const Listing got = list_bytes(part, *ops);
            EXPECT_EQ(got.result, MTAR_EREADFAIL) << c.where;
        }
    }
}

TEST(DamagedArchive, BadChecksumStopsAtThatHeaderAndIsSticky) {
    Bytes archive = small_archive();
    // Turns the '.' (0x2E) into 0x0E, which lowers the byte sum by 32 while the stored checksum
    // stays as it was.
    archive[2048 + 5] ^= 0x20;  // name of dir/b.txt's header
    MemStream m{archive};
    mtar_t tar;
    ASSERT_EQ(mtar_init(&tar, MTAR_READ, &kMemOps, &m), MTAR_ESUCCESS);
    const Listing got = list(&tar);
    EXPECT_EQ(got.result, MTAR_EBADCHKSUM);
    ASSERT_EQ(got.entries.size(), 2u);
    EXPECT_EQ(got.entries[1].name, "dir/a.txt");

    mtar_header_t h;
    // The error stays with the handle: later calls repeat it until mtar_rewind clears it.
    EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_EBADCHKSUM);
    EXPECT_EQ(mtar_next(&tar), MTAR_EBADCHKSUM);
    EXPECT_EQ(m.backward_seeks, 0);
    ASSERT_EQ(mtar_rewind(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "dir/");
}

// Hand-made header record with a valid checksum.
Bytes header_record(const std::string& name, char type, const std::string& size_field) {
    // Starting from zeros ends every shorter field with a NUL. The name must not exceed the 100
    // bytes before the mode field.
    Bytes r(512, 0);
    std::memcpy(r.data(), name.data(), name.size());
    std::memcpy(r.data() + 100, "0000644", 7);
    // Octal sizes use 11 digits and keep the NUL after them, while a base-256 size fills all 12
    // bytes.
    std::memcpy(r.data() + 124, size_field.data(), std::min<size_t>(size_field.size(), 12));
    r[156] = static_cast<uint8_t>(type);
    // The literal is split because "\000" would be read as a single octal escape instead of a NUL
    // followed by two zero digits.
    std::memcpy(r.data() + 257,
                "ustar\0"
                "00",
                8);
    // The checksum is defined with its own field counted as spaces, so this must come before the
    // summing.
    std::memset(r.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : r) sum += b;
    // Six digits always suffice, since 512 * 255 = 130560 is 377000 in octal. The NUL follows
    // them, and the eighth byte keeps its space.
    std::snprintf(reinterpret_cast<char*>(r.data() + 148), 8, "%06o", sum);
    return r;
}

Bytes with_data(Bytes rec, const std::string& data) {
    Bytes d(data.begin(), data.end());
    // Rounds up to whole records: 3 bytes become 512, 512 stay 512, and empty data adds nothing.
    d.resize((d.size() + 511) / 512 * 512, 0);
    rec.insert(rec.end(), d.begin(), d.end());
    return rec;
}

std::string octal_size(size_t n) {
    char buf[16];
    // Eleven octal digits padded with zeros, so 700 becomes "00000001274".
    std::snprintf(buf, sizeof buf, "%011zo", n);
    return buf;
}

TEST(DamagedArchive, MalformedHeadersAreRejected) {
    const auto pax = [](const std::string& records) {
        return with_data(header_record("PaxHeaders/f", 'x', octal_size(records.size())), records);
    };
    // A pax record reads "length key=value" plus a newline, and the length counts the whole
    // record, digits included. "12 path=abc\n" would be correct, so 5 and 30 are wrong for one
    // digit pattern or another. "9 pathab\n" has the right length and lacks only the '='. The NUL
    // case needs the explicit length 12, or the string would end at the NUL.
    const struct {
        const char* what;
        Bytes first;
        int expected;
    } cases[] = {
        {"size not octal", header_record("f", '0', "00000000009"), MTAR_EBADFORMAT},
        {"negative base-256 size",
         header_record("f", '0', "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"), MTAR_EBADFORMAT},
        {"pax length too short", pax("5 path=abc\n"), MTAR_EBADFORMAT},
        {"pax length too long", pax("30 path=abc\n"), MTAR_EBADFORMAT},  // runs past the data
        {"pax record without '='", pax("9 pathab\n"), MTAR_EBADFORMAT},
        {"pax length not a number", pax("x path=abc\n"), MTAR_EBADFORMAT},
        {"pax NUL in path", pax(std::string("12 path=a\0c\n", 12)), MTAR_EBADFORMAT},
    };
    for (const auto& c : cases) {
        Bytes archive = c.first;
        // A valid entry and end records follow, so a parser that ignored the bad header would
        // report success instead of failing for lack of data.
        const Bytes file = header_record("f", '0', "00000000000");
        archive.insert(archive.end(), file.begin(), file.end());
        archive.resize(archive.size() + 1024, 0);
        const Listing got = list_bytes(archive);
        EXPECT_EQ(got.result, c.expected) << c.what << ": " << mtar_strerror(got.result);
    }
}

TEST(ExtendedHeaders, OverridesApplyToTheNextEntryOnly) {
    // pax path, size and linkpath; unknown keys ignored; GNU long name; a global header skipped.
    const std::string long_name(300, 'p');
    // The length counts itself: 3 digits, a space, "path=", 300 characters and a newline make 310.
    // Adding 10 is right only while the total has three digits.
    const std::string records = "19 comment=ignored\n" + std::to_string(10 + long_name.size()) +
                                " path=" + long_name + "\n" + "9 size=3\n";
    Bytes archive = with_data(header_record("PaxHeaders/x", 'x', octal_size(records.size())), records);
    // The header claims octal 77, which is 63 bytes, so using it instead of the pax size would
    // return padding after "abc".
    const Bytes file1 = with_data(header_record("short1", '0', "00000000077"), "abc");  // pax size wins
    archive.insert(archive.end(), file1.begin(), file1.end());
    // If this path were applied, one of the following entries would come out as "zzz".
    const Bytes global = with_data(header_record("g", 'g', octal_size(12)), "12 path=zzz\n");
    archive.insert(archive.end(), global.begin(), global.end());
    const std::string gnu_name = std::string(200, 'L');
    // The stored size of a GNU long name includes its terminating NUL, hence the extra byte in
    // both places.
    const Bytes longlink =
        with_data(header_record("././@LongLink", 'L', octal_size(gnu_name.size() + 1)), gnu_name + '\0');
    archive.insert(archive.end(), longlink.begin(), longlink.end());
    const Bytes file2 = header_record("short2", '\0', "00000000000");
    archive.insert(archive.end(), file2.begin(), file2.end());
    // Has no override of its own, so its short name proves that the long name before it was
    // dropped after one use.
    const Bytes file3 = header_record("short3", '0', "00000000000");
    archive.insert(archive.end(), file3.begin(), file3.end());
    archive.resize(archive.size() + 1024, 0);

    const Listing got = list_bytes(archive);
    ASSERT_EQ(got.result, MTAR_ESUCCESS) << mtar_strerror(got.result);
    ASSERT_EQ(got.entries.size(), 3u);
    EXPECT_EQ(got.entries[0].name, long_name);
    EXPECT_EQ(got.entries[0].content, text("abc"));
    EXPECT_EQ(got.entries[1].name, gnu_name);
    EXPECT_EQ(got.entries[1].type, unsigned{MTAR_TREG});  // old-style regular file
    EXPECT_EQ(got.entries[2].name, "short3");
}

TEST(DamagedArchive, RandomlyCorruptedHeadersNeverCrashOrHang) {
    // Headers of every kind (pax, GNU long name, ustar prefix) with random bytes changed and the checksums
    // repaired, so that the damage reaches the field parsers.
    Bytes archive;
    std::vector<size_t> headers;
    const auto add = [&](const Bytes& rec, const std::string& data) {
        // Remembers where each header starts, so that its checksum can be repaired after the
        // damage.
        headers.push_back(archive.size());
        const Bytes entry = with_data(rec, data);
        archive.insert(archive.end(), entry.begin(), entry.end());
    };
    const std::string long_name(300, 'p');
    const std::string pax = std::to_string(10 + long_name.size()) + " path=" + long_name + "\n9 size=3\n";
    add(header_record("PaxHeaders/x", 'x', octal_size(pax.size())), pax);
    add(header_record("f1", '0', octal_size(3)), "abc");
    const std::string gnu_name(200, 'L');
    add(header_record("././@LongLink", 'L', octal_size(gnu_name.size() + 1)), gnu_name + '\0');
    add(header_record("f2", '0', octal_size(700)), std::string(700, 'z'));
    Bytes prefixed = header_record("name", '5', octal_size(0));
    // Fills the prefix field to its last byte, leaving no NUL to end it. The checksum is out of
    // date after this, but every round below computes it again.
    std::memcpy(prefixed.data() + 345, std::string(155, 'q').data(), 155);
    add(prefixed, "");
    archive.resize(archive.size() + 1024, 0);

    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = archive;
        const size_t header = headers[rng() % headers.size()];
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
            // About one change in three lands anywhere in the archive, pax records and data
            // included; the others hit the chosen header.
            const size_t at = rng() % 3 == 0 ? rng() % damaged.size() : header + rng() % 512;
            // Mostly bytes with a meaning to the parsers: terminators, the pax separator, a valid
            // and an invalid octal digit, and values with the high bit set, which marks base-256
            // numbers.
            const uint8_t values[] = {0, ' ', '\n', '=', '7', '9', 0x80, 0xFF, static_cast<uint8_t>(rng())};
            damaged[at] = values[rng() % std::size(values)];
        }
        for (size_t h : headers) {
            // Must follow the damage, or the checksum test would reject the header before its
            // fields are parsed.
            std::memset(damaged.data() + h + 148, ' ', 8);
            unsigned sum = 0;
            for (size_t i = 0; i < 512; ++i) sum += damaged[h + i];
            std::snprintf(reinterpret_cast<char*>(damaged.data() + h + 148), 8, "%06o", sum);
        }
        const Listing got = list_bytes(damaged);
        // Damage may turn out harmless, so success and any error code are both accepted; a
        // positive result is not.
        EXPECT_LE(got.result, 0);
        for (const Entry& e : got.entries) EXPECT_LT(e.name.size(), size_t{MTAR_NAME_MAX});
    }
}

// ---- Reader API ------------------------------------------------------------------------------------------

TEST(Reader, FindReadAndSkipOnlyEverSeekForward) {
    const Bytes archive = read_file(kVectors / "tree_ustar.tar");
    // Takes the expected content from a full listing. A missing entry gives an empty vector, which
    // the size check below catches.
    const Bytes pic = [&] {
        const Listing all = list_bytes(archive);
        for (const Entry& e : all.entries) {
            if (e.name == "./apps_assets/updater/images/pic.bin") return e.content;
        }
        return Bytes{};
    }();
    ASSERT_EQ(pic.size(), 30000u);

    for (const mtar_ops_t* ops : {&kMemOps, &kMemOpsNoSeek}) {
        MemStream m{archive};
        mtar_t tar;
        ASSERT_EQ(mtar_init(&tar, MTAR_READ, ops, &m), MTAR_ESUCCESS);
        mtar_header_t h;
        // A search on a fresh handle needs no rewind, so it has to work without a seek callback
        // too.
        ASSERT_EQ(mtar_find(&tar, "./apps_assets/updater/images/pic.bin", &h), MTAR_ESUCCESS);
        EXPECT_EQ(h.size, 30000u);
        mtar_header_t again;
        ASSERT_EQ(mtar_read_header(&tar, &again), MTAR_ESUCCESS);  // same entry until mtar_next
        EXPECT_STREQ(again.name, h.name);

        uint8_t buf[1000];
        EXPECT_EQ(mtar_read_data(&tar, buf, 1000), 1000);
        EXPECT_EQ(std::memcmp(buf, pic.data(), 1000), 0);
        EXPECT_FALSE(mtar_eof_data(&tar));
        // Without seek, this skip has to read through the remaining data.
        ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS);  // skip the other 29000 bytes
        ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
        EXPECT_STREQ(h.name, "./empty_dir/");

        if (ops->seek == nullptr) {
            EXPECT_EQ(mtar_find(&tar, "./apps_assets/", &h), MTAR_ESEEKFAIL);  // cannot go back
            continue;
        }
        ASSERT_EQ(mtar_find(&tar, "./apps_assets/demo/zero.bin", &h), MTAR_ESUCCESS);
        EXPECT_EQ(h.size, 0u);
        EXPECT_TRUE(mtar_eof_data(&tar));
        // Reading at the end of an entry returns 0 and records no error, which lets callers tell
        // it from a failure.
        EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), 0);
        EXPECT_EQ(mtar_last_error(&tar), MTAR_ESUCCESS);
        EXPECT_EQ(mtar_find(&tar, "./missing", &h), MTAR_ENOTFOUND);
        // A failed search leaves the handle at the end of the archive, so both calls report the
        // null record.
        EXPECT_EQ(mtar_read_header(&tar, &h), MTAR_ENULLRECORD);
        EXPECT_EQ(mtar_next(&tar), MTAR_ENULLRECORD);
        EXPECT_EQ(m.backward_seeks, 0);
        EXPECT_EQ(mtar_access_mode(&tar), MTAR_READ);
        EXPECT_EQ(mtar_close(&tar), MTAR_ESUCCESS);
        EXPECT_FALSE(mtar_is_open(&tar));
    }
}

TEST(Reader, ForeachStopsWithTheCallbackResult) {
    MemStream m{small_archive()};
    mtar_t tar;
    ASSERT_EQ(mtar_init(&tar, MTAR_READ, &kMemOps, &m), MTAR_ESUCCESS);
    int seen = 0;
    // The value 42 cannot be mistaken for a library status, as those are not positive. A count of
    // 2 shows that the third entry was never visited.
    const int r = mtar_foreach(
        &tar, [](mtar_t*, const mtar_header_t*, void* p) { return ++*static_cast<int*>(p) == 2 ? 42 : 0; },
        &seen);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(seen, 2);
    // A second walk starts again from the first entry.
    seen = 0;
    const auto count = [](mtar_t*, const mtar_header_t*, void* p) {
        ++*static_cast<int*>(p);
        return 0;
    };
    EXPECT_EQ(mtar_foreach(&tar, count, &seen), MTAR_ESUCCESS);
    EXPECT_EQ(seen, 3);
}

TEST(CApi, HeaderCompilesAsCAndWorks) {
    EXPECT_TRUE(microtar_c_round_trip());
}

TEST(Strerror, EveryCodeHasItsOwnText) {
    std::vector<std::string> texts;
    // Relies on the codes running without gaps from MTAR_EMISUSE up to MTAR_ESUCCESS; a new code
    // below that range would not be covered.
    for (int e = MTAR_EMISUSE; e <= MTAR_ESUCCESS; ++e) texts.push_back(mtar_strerror(e));
    std::sort(texts.begin(), texts.end());
    // std::unique only finds neighbouring duplicates, hence the sort; it returns the end iterator
    // when there are none.
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_STREQ(mtar_strerror(1234), "unknown error");
}

}  // namespace
