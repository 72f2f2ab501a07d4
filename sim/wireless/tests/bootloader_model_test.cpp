/*
 * Plays the host against the bootloader model: a scripted client resets the module, walks its
 * menu, changes the speed and uploads an image, all over the serial driver. A test builds a model
 * from config(), attaches it and runs its script through test::run_in_system(). The script leaves
 * its findings in captured variables, which are checked after the run together with what the model
 * recorded. Result variables mostly start with a value the test would reject, so a step that was
 * never reached shows as a failure. The fault list parser is tested on its own, without a run.
 */
#include "bootloader_model.h"

#include <hal/power.h>
#include <hal/serial.h>
#include <hal_host/board.h>
#include <kermit.h>

#include <core/thread.h>

#include <gtest/gtest.h>
#include <system_run.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>
#include <utility>

namespace {

using wireless::BootloaderFaults;
using wireless::BootloaderModel;
using wireless::ImageKind;
using Bytes = std::vector<uint8_t>;

// A reply packet of the module as the client saw it.
struct Reply {
    char type;
    int seq;
    // True when the block check computed here matches the one received.
    bool intact;
};

// Done: the sender finished. Refused: it turned down a reply. Silence: nothing arrived for about a
// second.
enum class Upload { Done, Refused, Silence };

// The host side of the dialogue, written as a script over the port driver and the system's
// Kermit sender. Runs inside a run; its own bookkeeping stays on the host allocator.
class Client {
  public:
    Client() {
        handle_ = {KovaHalSerialIdUsart2, true};
        kova_hal_serial_init(&handle_, 115200);
        // The driver keeps this object's address for on_receive(), so a Client must stay where it
        // is until its destructor stops reception.
        kova_hal_serial_set_callback(&handle_, nullptr, on_receive, this);
        kova_hal_serial_async_rx_start(&handle_, false);
    }
    ~Client() {
        kova_hal_serial_async_rx_stop(&handle_);
        kova_hal_serial_deinit(&handle_);
    }

    // The length is passed on explicitly, so a NUL byte can be sent.
    void send(std::string_view text) {
        kova_hal_serial_tx(&handle_, reinterpret_cast<const uint8_t*>(text.data()), text.size(), KovaWaitForever);
    }

    // Waits up to `timeout_ms` for `text`; consumes the input up to its end.
    bool expect(std::string_view text, uint32_t timeout_ms = 500) {
        // Looks before it checks the time, so text already received is found even with a time-out
        // of 0. Whatever stood before the match is dropped too; after a failure the input is kept.
        for (uint32_t waited = 0;; waited++) {
            const size_t at = input_.find(text);
            if (at != std::string::npos) {
                input_.erase(0, at + text.size());
                return true;
            }
            if (waited >= timeout_ms) return false;
            kova_delay_ms(1);
        }
    }

    // Reset into the bootloader and wake it, up to the menu's speed line.
    bool reset_to_menu() {
        // An earlier attempt may have left the port at a faster speed, but the bootloader starts
        // at 115200 after each reset.
        kova_hal_serial_set_baud_rate(&handle_, 115200);
        kova_hal_power_reset_917(true);
        // Leftovers of an earlier attempt could match the texts expected below.
        input_.clear();
        // The explicit length is needed: built from the literal alone, the view would end at the
        // NUL and be empty.
        send(std::string_view("\0", 1));
        if (!expect("Enter 'U'")) return false;
        send("U");
        if (!expect("Change UART Baud Rate\r\n")) return false;
        send("b");
        return true;
    }

    // Reset into the bootloader and through the menu up to the upload prompt.
    bool open_upload(ImageKind kind, char speed_choice) {
        // The speed has to be changed first, since the menu comes again afterwards and takes the
        // image command at the new speed.
        if (!reset_to_menu() || !change_speed(speed_choice)) return false;
        if (!expect("Enter Next Command")) return false;
        const bool radio = kind == ImageKind::RadioStack;
        send(radio ? "B" : "4");
        if (!expect(radio ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) return false;
        send(radio ? "0" : "1");
        return expect(radio ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)");
    }

    // Waits for the last row of the speed table before choosing. `choice` must be '0'-'5', as
    // menu_speed() gives 0 for anything else.
    bool change_speed(char choice) {
        if (!expect("5 115200\r\n")) return false;
        send(std::string(1, choice));
        // The choice goes out at the old speed and the 'U' at the new one, so the port changes
        // between the two.
        kova_hal_serial_set_baud_rate(&handle_, BootloaderModel::menu_speed(choice));
        send("U");
        // 'U' is 0x55, the frame this auto-baud mode looks for. At a speed the module can't use,
        // the change ends in false here or at the text that follows.
        if (!kova_hal_serial_set_auto_baud_rate(&handle_, KovaHalSerialAutoBaudRateMode0x55Frame, 1000)) return false;
        return expect("Baud Rate was updated successfully!");
    }

    // Sends `image` with the system's Kermit sender; gives up after 1 s of silence.
    Upload upload(const Bytes& image) {
        // Only the address is kept, so the image must outlive the call; read_image() walks through
        // it with read_.
        image_ = &image;
        read_ = 0;
        input_.clear();
        replies.clear();
        static const kermit_io_t io = {read_image, write_line};
        kermit_t* kermit = kermit_alloc(&io, this);
        kermit_start(kermit, 2);
        Upload result = Upload::Silence;
        // Counts polls of 1 ms without input; any byte starts the count again, so a slow but
        // steady transfer is not cut off.
        for (uint32_t quiet = 0; quiet < 1000; quiet++) {
            if (!input_.empty()) {
                quiet = 0;
                // Takes everything received so far, so an expect() after the upload sees only what
                // arrives later.
                const std::string bytes = std::exchange(input_, {});
                // Recorded before the sender sees them, so the reply that makes it give up is
                // still the last one in `replies`.
                note_replies(bytes);
                if (!kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
                    result = Upload::Refused;
                    break;
                }
                if (!kermit_is_active(kermit)) {
                    result = Upload::Done;
                    break;
                }
            }
            kova_delay_ms(1);
        }
        kermit_free(kermit);
        return result;
    }

    std::vector<Reply> replies;

  private:
    static void on_receive(KovaHalSerialHandle* handle, KovaHalSerialRxEvent, void* context) {
        // Opened before the loop because growing input_ may allocate, and that memory belongs to
        // the host allocator.
        sim::HostScope host;
        auto* client = static_cast<Client*>(context);
        while (kova_hal_serial_rx_available(handle)) client->input_.push_back(char(kova_hal_serial_rx(handle)));
    }
    static int32_t read_image(void* context, uint8_t* buffer, size_t length) {
        auto* client = static_cast<Client*>(context);
        // The last read is cut to what is left: with 9000 of 10000 bytes read, a request for 4096
        // gives 1000. After that, and at once for an empty image, the result is 0.
        const size_t n = std::min(length, client->image_->size() - client->read_);
        std::copy_n(client->image_->begin() + long(client->read_), n, buffer);
        client->read_ += n;
        return int32_t(n);
    }
    static int32_t write_line(void* context, const uint8_t* data, size_t length) {
        auto* client = static_cast<Client*>(context);
        return int32_t(kova_hal_serial_tx(&client->handle_, data, length, KovaWaitForever));
    }
    // Splits the module's bytes into packets (mark to carriage return) and checks each.
    void note_replies(const std::string& bytes) {
        // packet_ keeps an unfinished packet between calls, so one split over two polls is still
        // seen whole. Menu text outside a packet is skipped.
        for (char c : bytes) {
            // Cleared and pushed, not assigned from "\x01": GCC 12 at -O3 warns falsely there.
            if (c == 0x01) packet_.clear();
            if (c == 0x01 || !packet_.empty()) packet_.push_back(c);
            // The smallest packet has six bytes: mark, length, number, type, check and carriage
            // return.
            if (c != 0x0D || packet_.size() < 6) continue;
            unsigned sum = 0;
            // Leaves out the mark in front and the check and carriage return behind. For an empty
            // 'Y' to packet 3 the sum is 35 + 35 + 89 = 159, which gives the check 'A'.
            for (size_t i = 1; i + 2 < packet_.size(); i++) sum += uint8_t(packet_[i]);
            const uint8_t check = uint8_t(((sum + ((sum >> 6) & 3)) & 63) + 32);
            replies.push_back({packet_[3], packet_[2] - 32, uint8_t(packet_[packet_.size() - 2]) == check});
            packet_.clear();
        }
    }

    KovaHalSerialHandle handle_;
    std::string input_;
    std::string packet_;
    const Bytes* image_ = nullptr;
    size_t read_ = 0;
};

// The same seed gives the same bytes on every run. They cover the whole byte range, control
// characters included, so prefixing is exercised as well.
Bytes random_image(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes image(size);
    for (uint8_t& b : image) b = uint8_t(generator());
    return image;
}

class BootloaderModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board::configure({});
        // The test's name in the path keeps the tests' files apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("bootloader_model_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Cleared but not created, so the stored images show that the model makes the directory
        // itself.
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        board::configure({});
    }

    BootloaderModel::Config config(const std::string& faults = {}) {
        BootloaderModel::Config c;
        c.image_dir = dir_.string();
        // Shorter than the model's defaults of 5000 and 3000 ms, which would outlast the 1000 and
        // 2000 ms the tests wait for an install.
        c.install_radio_stack_ms = 400;
        c.install_firmware_ms = 300;
        std::string error;
        // A bad list marks the test as failed but still returns a configuration.
        EXPECT_TRUE(BootloaderFaults::parse(faults, c.faults, error)) << error;
        return c;
    }

    // A file that can't be opened reads as empty.
    Bytes stored(const char* name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir_;
};

TEST_F(BootloaderModelTest, InstallsImagesThroughTheMenuAtEachSpeed) {
    struct Case {
        ImageKind kind;
        char choice;
        size_t size;
        const char* file;
        char slot;
    };
    const Case cases[] = {
        {ImageKind::RadioStack, '4', 10000, "radio-stack.rps", '0'},  // 921600 baud, three data packets
        {ImageKind::Firmware, '2', 3000, "firmware.rps", '1'},        // 230400 baud
        {ImageKind::Firmware, '0', 0, "firmware.rps", '1'},           // 9600 baud, an empty file
    };
    for (const Case& c : cases) {
        // A new model for each case, so its install list and attempt count start from zero.
        BootloaderModel model(config());
        model.attach();
        const Bytes image = random_image(c.size, 7);
        bool opened = false, installed = false;
        Upload upload = Upload::Silence;
        auto result = test::run_in_system([&] {
            Client client;
            opened = client.open_upload(c.kind, c.choice);
            upload = client.upload(image);
            installed = client.expect("Upgradation Successful", 1000);
        });
        // Stops the test here, since the captured results mean little if the run did not finish.
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        EXPECT_TRUE(opened) << c.choice;
        EXPECT_EQ(upload, Upload::Done) << c.choice;
        EXPECT_TRUE(installed) << c.choice;
        ASSERT_EQ(model.installed().size(), 1u);
        EXPECT_EQ(model.installed()[0].kind, c.kind);
        EXPECT_EQ(model.installed()[0].slot, c.slot);
        EXPECT_EQ(model.installed()[0].data, image);
        // The third case writes over the second's file, so an empty image that was never stored
        // would show up as 3000 old bytes.
        EXPECT_EQ(stored(c.file), image) << c.file;
        EXPECT_EQ(model.attempts(), 1u);
    }
}

TEST_F(BootloaderModelTest, MenuAnswersOtherCommandsAndListsImages) {
    BootloaderModel model(config());
    model.attach();
    // One entry per step in order, so a failure shows which step went wrong.
    std::vector<bool> seen;
    auto result = test::run_in_system([&] {
        Client client;
        kova_hal_power_reset_917(true);
        client.send("U");  // the leader at once skips the question
        seen.push_back(client.expect("BootLoader Version"));
        seen.push_back(client.expect("Enter Next Command"));
        client.send("L");
        seen.push_back(client.expect("No images"));
        client.send("x");
        // Including the prompt in the text makes sure the menu is listening again before the next
        // command goes out.
        seen.push_back(client.expect("Invalid Command\r\n\r\nEnter Next Command"));
        client.send("b");
        seen.push_back(client.expect("5 115200\r\n"));
        client.send("9");
        seen.push_back(client.expect("Invalid Baud Rate"));
        // Taken as a menu command, which shows that a bad speed leads back to the menu and not to
        // another speed question.
        client.send("4");
        seen.push_back(client.expect("Enter M4 Image No(1-f)"));
        client.send("0");  // the M4 image has no slot 0
        seen.push_back(client.expect("Invalid Image No"));
        client.send("R");
        seen.push_back(client.expect("Running firmware"));
        client.send("U");
        // Inverted: once the firmware runs, the module must not answer the leader any more.
        seen.push_back(!client.expect("Enter Next Command", 100));
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(seen, std::vector<bool>(10, true));
}

TEST_F(BootloaderModelTest, OnlyAResetWithSwoLowStartsTheBootloader) {
    BootloaderModel model(config());
    model.attach();
    // Each starts as the opposite of what is expected below.
    bool after_normal_reset = true, after_bootloader_reset = false, after_held_reset = true;
    auto result = test::run_in_system([&] {
        Client client;
        kova_hal_power_reset_917(false);
        client.send(std::string_view("\0", 1));
        // 200 ms is well beyond the model's boot time of 30 ms, so silence means that no
        // bootloader came up.
        after_normal_reset = client.expect("Enter 'U'", 200);
        kova_hal_power_reset_917(true);
        client.send(std::string_view("\0", 1));
        after_bootloader_reset = client.expect("Enter 'U'", 200);
        // Held in reset the module stops talking in the middle of its banner.
        client.send("U");
        // Stops reading at the first part of the banner, so the reset falls before the prompt that
        // would follow.
        client.expect("BootLoader Version");
        kova_hal_power_reset_917(false);
        after_held_reset = client.expect("Enter Next Command", 200);
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_FALSE(after_normal_reset);
    EXPECT_TRUE(after_bootloader_reset);
    EXPECT_FALSE(after_held_reset);
    // The two resets with `false` are not counted.
    EXPECT_EQ(model.attempts(), 1u);
}

TEST_F(BootloaderModelTest, PacketFaultsShowInTheReplies) {
    struct Case {
        const char* faults;
        Upload upload;
        Reply last;  // the last reply the client saw
        size_t replies;
    };
    // Packet numbers start at 0 and equal the fault's index here. With nak@3, packets 0, 1 and 2
    // are acknowledged and the NAK makes four replies; with hangup@2 only the first two are
    // answered. The counts also show that this sender gives up at the first NAK or damaged reply
    // and does not send the packet again.
    const Case cases[] = {
        {"nak@3", Upload::Refused, {'N', 3, true}, 4},
        {"corrupt@2", Upload::Refused, {'Y', 2, false}, 3},
        {"hangup@2", Upload::Silence, {'Y', 1, true}, 2},
        {"nak@0", Upload::Refused, {'N', 0, true}, 1},
    };
    for (const Case& c : cases) {
        BootloaderModel model(config(c.faults));
        model.attach();
        const Bytes image = random_image(10000, 3);
        Upload upload = Upload::Done;
        std::vector<Reply> replies;
        auto result = test::run_in_system([&] {
            Client client;
            // A failure leaves only the lambda; `upload` then keeps Done, which no case expects.
            ASSERT_TRUE(client.open_upload(ImageKind::RadioStack, '4'));
            upload = client.upload(image);
            // Copied out because the client is gone when the run ends.
            replies = client.replies;
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        EXPECT_EQ(upload, c.upload) << c.faults;
        // Must stop the test on a mismatch, since back() needs at least one reply.
        ASSERT_EQ(replies.size(), c.replies) << c.faults;
        EXPECT_EQ(replies.back().type, c.last.type) << c.faults;
        EXPECT_EQ(replies.back().seq, c.last.seq) << c.faults;
        EXPECT_EQ(replies.back().intact, c.last.intact) << c.faults;
        EXPECT_TRUE(model.installed().empty());
    }
}

TEST_F(BootloaderModelTest, SessionFaultsAndTheFirstAttemptOnly) {
    struct Case {
        const char* faults;
        bool first_opens, first_installs;
        bool second_installs;
    };
    // Each list is played twice on one model. Without "once:" both attempts fail; with it the
    // second one installs. The speed limit stops both because choice '4' is 921600 baud.
    const Case cases[] = {
        {"silent", false, false, false},
        {"once:silent", false, false, true},
        {"install-fail", true, false, false},
        {"install-hang", true, false, false},
        {"once:nak@4,once:install-hang", true, false, true},
        {"max-speed=460800", false, false, false},
    };
    for (const Case& c : cases) {
        BootloaderModel model(config(c.faults));
        model.attach();
        const Bytes image = random_image(5000, 5);
        bool opened = false;
        std::vector<bool> installed;
        auto result = test::run_in_system([&] {
            Client client;
            // The second attempt recovers only through the reset at the start of open_upload(),
            // even from a silent or hung module.
            for (int attempt = 0; attempt < 2; attempt++) {
                const bool open = client.open_upload(ImageKind::Firmware, '4');
                if (attempt == 0) opened = open;
                const bool done = open && client.upload(image) == Upload::Done;
                // Adds exactly one entry per attempt, whichever step failed. The 2000 ms are far
                // more than the 300 ms install, so running out means a hang.
                installed.push_back(done && client.expect("Upgradation Successful", 2000));
            }
        });
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
        EXPECT_EQ(opened, c.first_opens) << c.faults;
        EXPECT_EQ(installed, (std::vector<bool>{c.first_installs, c.second_installs})) << c.faults;
        // A reset counts as an attempt even if the module then stays silent.
        EXPECT_EQ(model.attempts(), 2u) << c.faults;
    }
}

TEST_F(BootloaderModelTest, SpeedLimitLeavesSlowerSpeedsWorking) {
    BootloaderModel model(config("max-speed=460800"));
    model.attach();
    std::vector<bool> changed;
    auto result = test::run_in_system([&] {
        Client client;
        // The failing speed comes first, so the second round also shows that a reset brings the
        // module back from it.
        for (char choice : {'4', '3'}) {
            // The result can be ignored: without the menu, change_speed() finds no speed table and
            // returns false.
            client.reset_to_menu();
            changed.push_back(client.change_speed(choice));
        }
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    EXPECT_EQ(changed, (std::vector<bool>{false, true}));  // 921600 is beyond the module, 460800 works
}

TEST(BootloaderFaultsTest, ParsesTheFaultList) {
    using Kind = BootloaderFaults::Kind;
    BootloaderFaults faults;
    std::string error;
    ASSERT_TRUE(BootloaderFaults::parse("silent,once:nak@5,corrupt@0,hangup@12,install-fail,once:install-hang,"
                                        "max-speed=230400",
                                        faults, error))
        << error;
    // Items keep the order of the list, and those without a number have the value 0.
    const std::vector<std::tuple<Kind, uint64_t, bool>> expected = {
        {Kind::Silent, 0, false},     {Kind::Nak, 5, true},          {Kind::Corrupt, 0, false},
        {Kind::Hangup, 12, false},    {Kind::InstallFail, 0, false}, {Kind::InstallHang, 0, true},
        {Kind::MaxSpeed, 230400, false},
    };
    ASSERT_EQ(faults.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(std::make_tuple(faults.items[i].kind, faults.items[i].value, faults.items[i].once), expected[i]) << i;
    }
    // `faults` still holds seven items at this point, so this also shows that parsing replaces
    // earlier content.
    EXPECT_TRUE(BootloaderFaults::parse("", faults, error));
    EXPECT_TRUE(faults.items.empty());

    // Covers unknown and wrongly cased names, missing, signed and trailing characters in numbers,
    // empty items and a number beyond 64 bits. Zero is refused as a speed, though it is a valid
    // packet number above.
    for (const char* bad : {"loud", "nak", "nak@", "nak@x", "nak@-1", "max-speed=0", "max-speed=", "silent,",
                            ",silent", "once:", "twice:silent", "Silent", "nak@5 ", "corrupt@99999999999999999999"}) {
        EXPECT_FALSE(BootloaderFaults::parse(bad, faults, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
