/*
 * Plays the wireless module's bootloader at the far end of a UART, so that host code can upload
 * images to it without hardware. Releasing reset while SWO is low starts it; from then on received
 * bytes drive a state machine through the wake-up, the menu, a change of baud rate and a Kermit
 * upload. The Kermit receiver is fed from that same byte path and calls back to collect the file,
 * which is installed after a delay in virtual time. Waiting steps share a single timer, and
 * pulling reset low drops whatever is under way. Scripted faults are looked up at the points where
 * they apply, and those marked "once:" count only in the first bootloader start.
 */
#include "bootloader_model.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

namespace wireless {
namespace {

constexpr uint32_t kBootloaderBaud = 115200;
// As bits this is 01010101, whose regular edges let a receiver measure the baud rate.
constexpr uint8_t kLeader = 'U';

constexpr std::string_view kWakePrompt = "\r\nEnter 'U' to continue\r\n";
constexpr std::string_view kVersion = "\r\nBootLoader Version 1.6.2\r\n";
// The letters are case-sensitive: 'B' burns a radio image while 'b' changes the speed.
constexpr std::string_view kMenu =
    "\r\n"
    "B  Burn Wireless Image (Image No : 0-f)\r\n"
    "4  Burn M4 Image (Image No : 1-f)\r\n"
    "L  List Images\r\n"
    "R  Run Firmware\r\n"
    "b  Change UART Baud Rate\r\n";
constexpr std::string_view kNextCommand = "\r\nEnter Next Command\r\n";
constexpr std::string_view kSpeedMenu =
    "\r\nSelect Baud Rate\r\n"
    "0 9600\r\n"
    "1 38400\r\n"
    "2 230400\r\n"
    "3 460800\r\n"
    "4 921600\r\n"
    "5 115200\r\n";
constexpr std::string_view kSpeedUpdated = "\r\nBaud Rate was updated successfully!\r\n";
constexpr std::string_view kRadioSlotPrompt = "\r\nEnter Wireless Image No(0-f)\r\n";
constexpr std::string_view kFirmwareSlotPrompt = "\r\nEnter M4 Image No(1-f)\r\n";
constexpr std::string_view kRadioSendPrompt = "\r\nSend NWP firmware(*.rps) ";
constexpr std::string_view kFirmwareSendPrompt = "\r\nSend MCU firmware(*.rps) ";
constexpr std::string_view kInstalling = "\r\nImage received, installing\r\n";
constexpr std::string_view kInstallOk = "\r\nUpgradation Successful\r\n";
constexpr std::string_view kInstallFailed = "\r\nUpgradation Failed\r\n";

// Indexed by the digit typed, so the order must match the speed menu: '2' is 230400.
constexpr uint32_t kSpeeds[] = {9600, 38400, 230400, 460800, 921600, 115200};

// The name depends on the kind alone, so an image for another slot replaces the file of the one
// before.
const char* image_file(ImageKind kind) {
    return kind == ImageKind::RadioStack ? "radio-stack.rps" : "firmware.rps";
}

// Decimal digits only, without sign or spaces. Nineteen digits stay below 2^64, so the sum cannot
// overflow. `value` may be half built on failure and must not be used then.
bool parse_number(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return true;
}

// Upper-case digits are refused, in line with the "0-f" of the prompts.
bool is_hex_digit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

// Reads a list such as "once:nak@3,silent": a NAK on packet 3 in the first attempt, and silence in
// every one. An empty text means no faults, but an empty item, as after a trailing comma, is an
// unknown fault. On failure `faults` still holds the items before the bad one.
bool BootloaderFaults::parse(std::string_view list, BootloaderFaults& faults, std::string& error) {
    faults.items.clear();
    if (list.empty()) return true;
    size_t begin = 0;
    for (;;) {
        const size_t comma = list.find(',', begin);
        std::string_view item = list.substr(begin, comma == std::string_view::npos ? list.npos : comma - begin);
        // Kept whole for the messages, as "once:" is cut off `item` below.
        const std::string text(item);
        Item parsed{};
        if (item.starts_with("once:")) {
            parsed.once = true;
            item.remove_prefix(5);
        }
        const struct {
            std::string_view name;
            Kind kind;
        } plain[] = {{"silent", Kind::Silent}, {"install-fail", Kind::InstallFail}, {"install-hang", Kind::InstallHang}};
        const struct {
            std::string_view prefix;
            Kind kind;
        } numbered[] = {{"nak@", Kind::Nak}, {"corrupt@", Kind::Corrupt}, {"hangup@", Kind::Hangup},
                        {"max-speed=", Kind::MaxSpeed}};
        bool known = false;
        for (const auto& p : plain) {
            if (item == p.name) {
                parsed.kind = p.kind;
                known = true;
            }
        }
        for (const auto& n : numbered) {
            if (!known && item.starts_with(n.prefix)) {
                parsed.kind = n.kind;
                // A packet number may be 0, but a top speed of 0 is refused as a bad number.
                known = parse_number(item.substr(n.prefix.size()), parsed.value) &&
                        (n.kind != Kind::MaxSpeed || parsed.value > 0);
                if (!known) {
                    error = "bad number in wireless fault '" + text + "'";
                    return false;
                }
            }
        }
        if (!known) {
            error = "unknown wireless fault '" + text + "'";
            return false;
        }
        faults.items.push_back(parsed);
        if (comma == std::string_view::npos) return true;
        begin = comma + 1;
    }
}

// The receiver's handlers capture `this`, so the model has to stay at one address while they are
// in use. Each file name that arrives empties `received_`, and the data packets then append to it.
BootloaderModel::BootloaderModel(Config config)
    : config_(std::move(config)),
      kermit_(KermitReceiver::Handlers{
          .send = [this](const uint8_t* data, size_t length) { send(data, length); },
          .file = [this](const std::string&) { received_.clear(); },
          .data = [this](const uint8_t* data,
                         size_t length) { received_.insert(received_.end(), data, data + length); },
          .end_of_file = nullptr,
          .done = [this] { transfer_done(); },
          .fault = [this](const KermitPacketInfo& info) { return kermit_fault(info); },
      }) {
    set_baud(kBootloaderBaud);
}

// The pin observer holds a pointer to this object and must not outlive it.
BootloaderModel::~BootloaderModel() {
    detach();
}

void BootloaderModel::attach() {
    board::attach_uart_peer(KovaHalSerialIdUsart2, this);
    board::wireless_pin_observer = [this](board::WirelessPin pin, board::PinState state) { pin_changed(pin, state); };
}

void BootloaderModel::detach() {
    // Only a model that is still on the port clears it and the pin observer.
    if (port() == KovaHalSerialIdUsart2) {
        board::attach_uart_peer(KovaHalSerialIdUsart2, nullptr);
        board::wireless_pin_observer = nullptr;
    }
}

// Returns 0 for anything that is not on the speed menu.
uint32_t BootloaderModel::menu_speed(char choice) {
    return choice >= '0' && choice <= '5' ? kSpeeds[choice - '0'] : 0;
}

void BootloaderModel::run_start() {
    // A new run powers the board up: the module runs its firmware, nothing is scheduled.
    timer_pending_ = false;
    reset_low_ = swo_low_ = false;
    state_ = State::Off;
    kermit_.reset();
    set_baud(kBootloaderBaud);
}

void BootloaderModel::pin_changed(board::WirelessPin pin, board::PinState state) {
    // Both lines have pull-ups on the module: released reads high.
    const bool low = state == board::PinState::Low;
    // Only remembered: SWO matters at the moment reset is released, so it has to be pulled low
    // before that.
    if (pin == board::WirelessPin::Swo) {
        swo_low_ = low;
        return;
    }
    // Writing the same level again is no edge and must not restart a boot in progress.
    if (low == reset_low_) return;
    reset_low_ = low;
    if (low) {
        power_off();
    } else {
        boot();
    }
}

// Cancels the timer and the unsent bytes too, since a late step or the rest of a menu would
// otherwise reach the host from a module held in reset. Installed images are kept.
void BootloaderModel::power_off() {
    cancel_timer();
    cancel_send();
    kermit_.reset();
    state_ = State::Off;
}

void BootloaderModel::boot() {
    if (!swo_low_) return;  // SWO high at reset release: the module runs its firmware
    // Counted before the boot delay ends, so the fault lookup in `booted` already sees this
    // attempt. Starts of the module's own firmware do not count.
    attempts_++;
    // Undoes a speed chosen before the reset; the host has to return to 115200 as well.
    set_baud(kBootloaderBaud);
    state_ = State::Booting;
    after(config_.boot_ms * 1000, &BootloaderModel::booted);
}

void BootloaderModel::booted() {
    state_ = fault(BootloaderFaults::Kind::Silent) ? State::Silent : State::Waiting;
}

// Runs one member function after a delay. There is one timer, so scheduling a step replaces the
// one that was waiting.
void BootloaderModel::after(uint64_t delay_us, void (BootloaderModel::*step)()) {
    cancel_timer();
    timer_pending_ = true;
    timer_ = sim::schedule_in(delay_us, [this, step] {
        // Cleared before the step runs, so that a step which schedules again does not try to
        // cancel the event it is running in.
        timer_pending_ = false;
        (this->*step)();
    });
}

void BootloaderModel::cancel_timer() {
    if (timer_pending_) sim::cancel(timer_);
    timer_pending_ = false;
}

void BootloaderModel::say(std::string_view text) {
    send(text);
}

// Every path back to the menu ends here, so the host can wait for the same prompt after success
// and failure alike.
void BootloaderModel::menu_prompt() {
    say(kNextCommand);
    state_ = State::Menu;
}

// Acts on one byte according to the state. Bytes that arrive while the module is off, booting,
// silent, pausing or installing are lost, not queued, so the host must wait for the matching
// prompt before it goes on.
void BootloaderModel::receive(uint8_t byte) {
    switch (state_) {
        case State::Off:
        case State::Booting:
        case State::Silent:
        case State::Settling:
        case State::Installing:
            return;
        case State::Waiting:
            // Any byte wakes the bootloader; the leader skips the question.
            if (byte != kLeader) {
                say(kWakePrompt);
                state_ = State::Prompted;
                return;
            }
            // Only the leader gets this far, so it opens the menu directly.
            [[fallthrough]];
        case State::Prompted:
            if (byte == kLeader) {
                say(kVersion);
                say(kMenu);
                menu_prompt();
            }
            return;
        case State::Menu:
            return command(byte);
        case State::SpeedChoice:
            return speed_choice(byte);
        case State::SpeedSync:
            // Other bytes are ignored without an answer, and the state lasts until a leader
            // arrives at the new speed.
            if (byte == kLeader) {
                // The host is on the new speed: answer with a leader for it to measure.
                send(&kLeader, 1);
                say(kSpeedUpdated);
                state_ = State::Settling;
                // The menu follows only after a pause, and what the host sends during it is
                // dropped.
                after(uint64_t(config_.menu_pause_ms) * 1000, &BootloaderModel::settled);
            }
            return;
        case State::ImageSlot:
            return image_slot(byte);
        case State::Transfer:
            // The feed can call `transfer_done` or `kermit_fault`, which change `state_`
            // themselves; only an abort is left to handle here.
            kermit_.feed(&byte, 1);
            if (kermit_.state() == KermitReceiver::State::Aborted) {
                say("\r\nTransfer aborted\r\n");
                menu_prompt();
            }
            return;
    }
}

void BootloaderModel::settled() {
    say(kMenu);
    menu_prompt();
}

void BootloaderModel::command(uint8_t byte) {
    switch (byte) {
        // Leaders and line ends left over from the wake-up pass quietly; otherwise each would draw
        // an "Invalid Command" and another prompt.
        case kLeader:
        case 0x00:
        case '\r':
        case '\n':
        case ' ':
            return;
        case 'b':
            say(kSpeedMenu);
            state_ = State::SpeedChoice;
            return;
        case 'B':
            kind_ = ImageKind::RadioStack;
            say(kRadioSlotPrompt);
            state_ = State::ImageSlot;
            return;
        case '4':
            kind_ = ImageKind::Firmware;
            say(kFirmwareSlotPrompt);
            state_ = State::ImageSlot;
            return;
        case 'L':
            list_images();
            return menu_prompt();
        case 'R':
            say("\r\nRunning firmware\r\n");
            // After this only a reset with SWO low brings the bootloader back.
            state_ = State::Off;
            return;
        default:
            say("\r\nInvalid Command\r\n");
            return menu_prompt();
    }
}

void BootloaderModel::speed_choice(uint8_t byte) {
    const uint32_t speed = menu_speed(char(byte));
    // The speed is still the old one here, so the host can read the refusal.
    if (!speed) {
        say("\r\nInvalid Baud Rate\r\n");
        return menu_prompt();
    }
    // The switch takes effect at once for both directions; a speed the module cannot make leaves
    // it deaf and dumb until the next reset.
    set_baud(speed);
    // With "max-speed=460800", choice '3' (460800) is still allowed and goes on to the sync, while
    // '4' (921600) ends in silence.
    state_ = speed > max_speed() ? State::Silent : State::SpeedSync;
}

void BootloaderModel::image_slot(uint8_t byte) {
    const bool radio = kind_ == ImageKind::RadioStack;
    // Slot 0 exists only for the radio image.
    if (!is_hex_digit(byte) || (!radio && byte == '0')) {
        say("\r\nInvalid Image No\r\n");
        return menu_prompt();
    }
    slot_ = char(byte);
    // Drops what an aborted upload or a failed installation left behind, so the new image starts
    // empty.
    received_.clear();
    kermit_.reset();
    say(radio ? kRadioSendPrompt : kFirmwareSendPrompt);
    state_ = State::Transfer;
}

void BootloaderModel::transfer_done() {
    // Called inside the receiver, after the acknowledgement of the break.
    say(kInstalling);
    // Set before the fault check: with "install-hang" no timer is started, and the module stays in
    // this state until a reset. The receiver is not reset here because it is still running;
    // `image_slot` does that before the next upload.
    state_ = State::Installing;
    if (fault(BootloaderFaults::Kind::InstallHang)) return;
    const uint32_t ms = kind_ == ImageKind::RadioStack ? config_.install_radio_stack_ms : config_.install_firmware_ms;
    after(uint64_t(ms) * 1000, &BootloaderModel::install_done);
}

void BootloaderModel::install_done() {
    // A failed installation stores nothing and goes back to the menu, so the host can try again
    // without a reset.
    if (fault(BootloaderFaults::Kind::InstallFail)) {
        say(kInstallFailed);
    } else {
        installed_.push_back({kind_, slot_, std::move(received_)});
        // A vector that was moved from has no guaranteed content, hence the explicit clear.
        received_.clear();
        // Takes the entry from the list, as the bytes now live there.
        store(installed_.back());
        say(kInstallOk);
    }
    menu_prompt();
}

void BootloaderModel::list_images() {
    if (installed_.empty()) {
        say("\r\nNo images\r\n");
        return;
    }
    say("\r\n");
    // Lists images in the order they were installed, one line each, such as "M4 Image 1: 4096
    // bytes". A slot written twice appears twice.
    for (const Installed& image : installed_) {
        const std::string line = std::string(image.kind == ImageKind::RadioStack ? "Wireless" : "M4") + " Image " +
                                 image.slot + ": " + std::to_string(image.data.size()) + " bytes\r\n";
        say(line);
    }
}

// Without a directory the images stay in memory only. Otherwise the data goes to a ".tmp" file
// beside the target and is renamed over it, so a failed write leaves the earlier image in place.
void BootloaderModel::store(const Installed& image) {
    if (config_.image_dir.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(config_.image_dir, ec);
    const fs::path path = fs::path(config_.image_dir) / image_file(image.kind);
    const fs::path temp = path.string() + ".tmp";
    bool ok = false;
    {
        // The inner block closes the file before it is renamed.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data.data()), std::streamsize(image.data.size()));
        ok = bool(out);
    }
    if (ok) {
        fs::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        // Given the error code so that a missing temporary file does not throw.
        fs::remove(temp, ec);
        std::fprintf(stderr, "wireless model: cannot write %s\n", path.c_str());
    }
}

bool BootloaderModel::fault(BootloaderFaults::Kind kind) const {
    for (const auto& item : config_.faults.items) {
        if (item.kind == kind && (!item.once || attempts_ == 1)) return true;
    }
    return false;
}

// Like `fault`, but for one packet: "once:nak@3" matches index 3 in the first attempt and nothing
// later.
bool BootloaderModel::packet_fault(BootloaderFaults::Kind kind, uint64_t index) const {
    for (const auto& item : config_.faults.items) {
        if (item.kind == kind && item.value == index && (!item.once || attempts_ == 1)) return true;
    }
    return false;
}

uint32_t BootloaderModel::max_speed() const {
    // The lowest matching limit wins. Starting from the 32-bit maximum means no limit when none is
    // given, and keeps the cast below from losing bits even for "max-speed=9999999999".
    uint64_t limit = UINT32_MAX;
    for (const auto& item : config_.faults.items) {
        if (item.kind == BootloaderFaults::Kind::MaxSpeed && (!item.once || attempts_ == 1)) {
            limit = std::min(limit, item.value);
        }
    }
    return uint32_t(limit);
}

KermitFault BootloaderModel::kermit_fault(const KermitPacketInfo& info) {
    // Hangup comes first, so it wins when several faults name the same packet. Going silent makes
    // `receive` drop all that follows until a reset.
    if (packet_fault(BootloaderFaults::Kind::Hangup, info.index)) {
        state_ = State::Silent;
        return KermitFault::Hangup;
    }
    if (packet_fault(BootloaderFaults::Kind::Nak, info.index)) return KermitFault::Nak;
    if (packet_fault(BootloaderFaults::Kind::Corrupt, info.index)) return KermitFault::CorruptReply;
    return KermitFault::None;
}

}  // namespace wireless
