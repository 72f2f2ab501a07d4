// Our Kermit sender against C-Kermit and G-Kermit receiving, and C-Kermit sending to the wireless
// model's receiver, over a pseudo-terminal.
#include "line.h"

#include <kermit.h>
#include <kermit_receiver.h>

#include <gtest/gtest.h>
#include <system_run.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <thread>

namespace {

using interop::Bytes;
using interop::Clock;

constexpr auto kStartDelay = std::chrono::milliseconds(500);  // the peer opens and sets up its line
// One limit for the whole transfer: it becomes a fixed deadline at the start and is not renewed by
// progress or restarts.
constexpr auto kTransferLimit = std::chrono::seconds(60);
constexpr auto kExitLimit = std::chrono::seconds(10);

struct TestFile {
    const char* name;
    Bytes data;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; otherwise it
// would fall back to dumping the raw bytes of the struct.
void PrintTo(const TestFile& file, std::ostream* out) {
    *out << file.name << " (" << file.data.size() << " bytes)";
}

// The seed is the same for all sizes, so a shorter file is a prefix of a longer one and the sizes
// near 4512 differ just in their last bytes.
Bytes random_bytes(size_t size) {
    std::mt19937 random(4242);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// The sizes 4511 to 4513 surround half of the 9024 packet limit, where a second data packet
// becomes necessary. The single byte 0x23 is '#', the control prefix, which has to be escaped
// itself.
std::vector<TestFile> test_files() {
    Bytes every_value;
    for (int round = 0; round < 4; round++) {
        // Even rounds count up and odd rounds count down, giving 1024 bytes in which each value
        // occurs four times with different neighbours.
        for (int b = 0; b < 256; b++) every_value.push_back(static_cast<uint8_t>(round % 2 ? 255 - b : b));
    }
    return {
        {"empty", {}},
        {"one", {0x23}},
        {"size4511", random_bytes(4511)},
        {"size4512", random_bytes(4512)},
        {"size4513", random_bytes(4513)},
        {"random1MiB", random_bytes(1u << 20)},
        {"everyByteValue", every_value},
    };
}

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // signed char can hold.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What the sender did on the line.
struct SendOutcome {
    bool done = false;
    // Says why the transfer stopped early; it stays empty when nothing went wrong.
    std::string failure;
    size_t wire_bytes = 0;        // bytes the sender wrote, from the last start
    uint32_t max_ext_length = 0;  // negotiated
    std::string console;
};

// Plays the sender's owner: starts the transfer and feeds the peer's bytes in as they arrive. The
// sender is system code and runs inside a simulated run; the line is host code.
SendOutcome send_over(interop::Pty& pty, const Bytes& file) {
    // State shared with the two callbacks. They capture nothing, so that they convert to plain
    // function pointers, and reach this through their void pointer.
    struct Context {
        interop::Pty* pty;
        const Bytes* file;
        size_t position = 0;
        size_t wire = 0;
        Clock::time_point deadline;
    } context{&pty, &file, 0, 0, Clock::now() + kTransferLimit};

    static constexpr kermit_io_t io = {
        [](void* c, uint8_t* buffer, size_t length) -> int32_t {
            sim::HostScope host;
            auto* self = static_cast<Context*>(c);
            const size_t n = std::min(length, self->file->size() - self->position);
            std::copy_n(self->file->data() + self->position, n, buffer);
            self->position += n;
            return static_cast<int32_t>(n);
        },
        [](void* c, const uint8_t* data, size_t length) -> int32_t {
            sim::HostScope host;
            auto* self = static_cast<Context*>(c);
            // A write that misses the deadline is reported to the sender as 0 bytes and is not
            // added to the wire count.
            if (!self->pty->write_all(data, length, self->deadline)) return 0;
            self->wire += length;
            return static_cast<int32_t>(length);
        },
    };

    SendOutcome outcome;
    const auto run = test::run_in_system([&] {
        kermit_t* kermit;
        {
            sim::SystemScope system;
            kermit = kermit_alloc(&io, &context);
            kermit_start(kermit, 5);
        }
        int restarts = 0;
        // System scope is entered just around the sender calls. Reading the line can block and is
        // host code, so it stays outside.
        for (;;) {
            bool active;
            {
                sim::SystemScope system;
                active = kermit_is_active(kermit);
            }
            if (!active) {
                outcome.done = true;
                break;
            }
            const Bytes in = pty.read_some(context.deadline);
            // An empty read means that the deadline passed or the line gave nothing more; both end
            // the transfer.
            if (in.empty()) {
                outcome.failure = "time-out";
                break;
            }
            bool accepted;
            kermit_file_transfer_state_t state;
            {
                sim::SystemScope system;
                // Taken before feeding because the feed may change the state, and the retry below
                // depends on where the sender was when the bytes arrived.
                state = kermit->file_transfer_state;
                accepted = kermit_feed_serial_data(kermit, in.data(), in.size());
            }
            if (accepted) continue;
            // A peer that missed the Send-Init while it set up its line NAKs it: start over once
            // or twice, as the owner retries the dialogue.
            if (state == KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS && restarts++ < 2) {
                sim::SystemScope system;
                kermit_reset_state(kermit);
                // The file has to be read from its beginning again, and the wire count must cover
                // just the last attempt to match the computed size.
                context.position = 0;
                context.wire = 0;
                kermit_start(kermit, 5);
                continue;
            }
            outcome.failure = "refused";
            break;
        }
        sim::SystemScope system;
        // Read before the free, because it belongs to the sender.
        outcome.max_ext_length = kermit->max_ext_packet_length;
        kermit_free(kermit);
    });
    outcome.console = run.console;
    outcome.wire_bytes = context.wire;
    // Replaces any earlier reason, since a run that did not finish explains more than the transfer
    // failure it caused.
    if (run.outcome.kind != sim::OutcomeKind::Finished) outcome.failure = "run ended: " + run.outcome.message;
    return outcome;
}

class KermitInterop : public testing::TestWithParam<TestFile> {
  protected:
    void SetUp() override {
        // An empty result makes the tests that need this program skip instead of fail.
        ckermit_ = interop::find_program("kermit");
        gkermit_ = interop::find_program("gkermit");
    }

    // Our sender to a receiving peer; the peer must store the file byte for byte.
    void expect_delivered(bool use_gkermit) {
        const std::string& program = use_gkermit ? gkermit_ : ckermit_;
        // Skipping or a failed ASSERT returns from this helper alone, so the calling tests do
        // nothing after it.
        if (program.empty()) GTEST_SKIP() << (use_gkermit ? "gkermit" : "kermit") << " not installed";
        const TestFile& file = GetParam();
        interop::TempDir dir;
        // The peer works in a directory of its own, with the log kept outside, so that counting
        // the files there finds just what was received.
        const auto rx_dir = dir.path() / "rx";
        std::filesystem::create_directory(rx_dir);
        const auto log = dir.path() / "peer.log";

        interop::Pty pty;
        std::unique_ptr<interop::Process> peer;
        // G-Kermit gets the open terminal as a descriptor, while C-Kermit opens it by path. A
        // pseudo-terminal has no carrier signal, so C-Kermit is told not to watch for one.
        if (use_gkermit) {
            peer = std::make_unique<interop::Process>(
                std::vector<std::string>{program, "-i", "-e", "9000", "-r"}, rx_dir, log, pty.slave_fd());
        } else {
            peer = std::make_unique<interop::Process>(
                std::vector<std::string>{program, "-Y", "-l", pty.slave_path(), "-b", "115200", "-i", "-e",
                                         "9024", "-C", "set carrier-watch off", "-r"},
                rx_dir, log);
        }
        // Bytes sent before the peer has set up its line could be lost or misread; the restarts in
        // send_over cover a peer that needs longer.
        std::this_thread::sleep_for(kStartDelay);

        const SendOutcome sent = send_over(pty, file.data);
        // The exit has its own limit, counted from the end of the transfer, so a slow transfer
        // does not shorten it.
        const int status = peer->wait(Clock::now() + kExitLimit);
        const std::string details =
            "\nsender log:\n" + sent.console + "\npeer log:\n" + interop::read_text(log);
        ASSERT_TRUE(sent.done) << sent.failure << details;
        EXPECT_EQ(status, 0) << details;

        const auto stored = interop::files_in(rx_dir);
        ASSERT_EQ(stored.size(), 1u) << details;
        // The name is the same for all files because the sender is given contents but no name.
        // Case is ignored since the receiving program may change it when storing.
        EXPECT_EQ(upper(stored[0].filename().string()), "FIRMWA.RPS");
        const Bytes received = interop::read_file(stored[0]);
        ASSERT_EQ(received.size(), file.data.size()) << details;
        EXPECT_TRUE(received == file.data) << "contents differ";

        // The figure helper counts exactly what went on the line.
        const uint64_t prefixed = kermit_prefixed_bytes(file.data.data(), file.data.size());
        // Needs the negotiated length, as it sets how many packets are used and the two peers are
        // started with different limits, 9000 and 9024.
        EXPECT_EQ(sent.wire_bytes, kermit_wire_size(file.data.size(), prefixed, sent.max_ext_length));
    }

    std::string ckermit_;
    std::string gkermit_;
};

TEST_P(KermitInterop, CKermitReceivesFromOurSender) {
    expect_delivered(false);
}

TEST_P(KermitInterop, GKermitReceivesFromOurSender) {
    expect_delivered(true);
}

// C-Kermit sends (long packets, its own parameters) to the wireless model's receiver.
TEST_P(KermitInterop, CKermitSendsToOurReceiver) {
    if (ckermit_.empty()) GTEST_SKIP() << "kermit not installed";
    const TestFile& file = GetParam();
    interop::TempDir dir;
    const auto source = dir.path() / (std::string(file.name) + ".bin");
    interop::write_file(source, file.data);
    const auto log = dir.path() / "peer.log";

    interop::Pty pty;
    const auto deadline = Clock::now() + kTransferLimit;
    std::string name;
    Bytes received;
    int files = 0;
    size_t longest_data = 0;
    bool line_ok = true;
    // Built before the peer starts, so the handlers are ready for its first packet. After one
    // failed write line_ok stays false and further replies are dropped, which also ends the loop
    // below.
    wireless::KermitReceiver receiver({
        .send = [&](const uint8_t* data,
                    size_t length) { line_ok = line_ok && pty.write_all(data, length, deadline); },
        .file =
            [&](const std::string& n) {
                name = n;
                files++;
            },
        .data = [&](const uint8_t* data,
                    size_t length) { received.insert(received.end(), data, data + length); },
        .end_of_file = {},
        .done = {},
        .fault =
            [&](const wireless::KermitPacketInfo& info) {
                // The fault handler serves here as a probe: it notes the longest data packet and
                // injects nothing.
                if (info.type == 'D') longest_data = std::max(longest_data, info.length);
                return wireless::KermitFault::None;
            },
    });

    interop::Process peer({ckermit_, "-Y", "-l", pty.slave_path(), "-b", "115200", "-i", "-e", "9024", "-C",
                           "set carrier-watch off", "-s", source.string()},
                          dir.path(), log);
    // The receiver runs directly as host code, without a simulated run. The loop can also end on a
    // failed write or an empty read, so the state is asserted afterwards.
    while (receiver.state() != wireless::KermitReceiver::State::Done && line_ok) {
        const Bytes in = pty.read_some(deadline);
        if (in.empty()) break;
        receiver.feed(in);
    }
    const int status = peer.wait(Clock::now() + kExitLimit);
    const std::string details = "\npeer log:\n" + interop::read_text(log);
    ASSERT_EQ(receiver.state(), wireless::KermitReceiver::State::Done) << details;
    EXPECT_EQ(status, 0) << details;
    EXPECT_EQ(files, 1);
    // Both names are put in upper case because the sending program may change the case of the name
    // it announces.
    EXPECT_EQ(upper(name), upper(source.filename().string()));
    ASSERT_EQ(received.size(), file.data.size()) << details;
    EXPECT_TRUE(received == file.data) << "contents differ";
    if (file.data.size() > 1000) {
        // A normal packet's length character reaches at most 126 - 32 = 94, so a larger value
        // requires the extended format. Files up to 1000 bytes are left out; the 1024-byte one is
        // included.
        EXPECT_GT(longest_data, 94u) << "long packets not used";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, KermitInterop, testing::ValuesIn(test_files()),
                         [](const testing::TestParamInfo<TestFile>& info) {
                             // These become parts of test names, so they must be unique and made
                             // of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
