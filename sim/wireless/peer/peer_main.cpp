// wireless-peer: the wireless module's model (its UART bootloader and Kermit receiver, as
// orvanta-sim runs it) on a real serial line, in wall-clock time, and with --charger the bq25798
// charger's model on I2C1 beside it. It listens on Unix sockets that QEMU connects to as serial
// ports, in this order: the link carries USART2's bytes both ways, the lines socket carries the
// module's control lines from the device as text lines ("reset low", "reset high", "swo low",
// "swo high"), the charger socket carries I2C1's transfers and the charger's INT line. The bytes
// move as they come; the lines have no speed of their own. Installed images are kept in
// --wireless-dir. The charger is orvanta-sim's default board's: a 3.8 V battery and no input
// (there VBUS comes from the USB-C source, which the peer does not model). The run ends when QEMU
// closes the link.
//
// The charger socket, binary both ways:
//   device -> peer  'X' ADDR BEGIN END DIR LEN_LO LEN_HI [LEN bytes when DIR = 0]: a segment of a
//                   transfer to 7-bit ADDR. BEGIN 0 continues the transfer, 1 starts one, 2 is a
//                   repeated start; END 1 stops after the segment; DIR 0 writes LEN bytes, 1 reads.
//   peer -> device  'A' STATUS [LEN bytes when DIR = 1 and STATUS = 0]: each segment's answer, in
//                   order. STATUS 1: the address or a written byte was not acknowledged, and the
//                   transfer is over.
//                   'I' LEVEL: the INT line is now LEVEL (0 low, 1 high); at any time, once at start.
//                   'Z': the charger reset the system; its model starts again as at power-up.
// Anything else from the device closes the charger socket; the rest goes on.
#include "bootloader_model.h"
#include "charger_model.h"

#include <hal/resources.h>
#include <hal_host/buses.h>
#include <hal_host/i2c.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

int link_fd = -1;
int charger_fd = -1;

uint64_t wall_us() {
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return uint64_t(duration_cast<microseconds>(steady_clock::now() - start).count());
}

// Timers of the model, due at a wall-clock time.
struct Timer {
    uint64_t due_us;
    std::function<void()> handler;
};
std::map<sim::EventId, Timer> timers;
sim::EventId next_timer = 1;

// The models' time (sim::now_us) counts from the start of the run, on the wall clock.
uint64_t run_start_us = 0;
std::vector<void (*)()> run_start_hooks;

// sim::end_run unwinds to the poll loop with this.
struct RunEnded {
    sim::OutcomeKind kind;
    std::string message;
};

// Sockets only; a device that went away ends its socket's reads instead of the program.
void write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

int listen_on(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to `timeout_ms` for QEMU to connect.
int accept_within(int listener, int timeout_ms) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return -1;
    return ::accept(listener, nullptr, nullptr);
}

// The devices on I2C1 and the charger's INT line (high on its pull-up unless the charger pulls it low).
board::I2cDevice* i2c_devices[128];
bool charger_int_high = true;

void send_charger(const std::vector<uint8_t>& bytes) {
    if (charger_fd >= 0) write_all(charger_fd, bytes.data(), bytes.size());
}

// I2C1 driven segment by segment from the charger socket.
class I2cLine {
  public:
    // Bytes from the device, answered as their segments complete. False on a protocol slip, with
    // `error` set.
    bool receive(const uint8_t* data, size_t size, std::string& error) {
        pending_.insert(pending_.end(), data, data + size);
        size_t at = 0;
        while (at < pending_.size()) {
            const uint8_t* s = pending_.data() + at;
            const size_t left = pending_.size() - at;
            if (s[0] != 'X') return slip(error, "unknown byte 0x%02X from the device", s[0]);
            if (left < kHeader) break;
            if (s[1] > 0x7F || s[2] > 2 || s[3] > 1 || s[4] > 1) {
                return slip(error, "bad segment header %02X %02X %02X %02X", s[1], s[2], s[3], s[4]);
            }
            const size_t length = size_t(s[5] | s[6] << 8);
            const bool read = s[4] == 1;
            const size_t total = kHeader + (read ? 0 : length);
            if (left < total) break;
            send_charger(segment(s[1], s[2], s[3] == 1, read, s + kHeader, length));
            at += total;
        }
        pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(at));
        return true;
    }

    // A new run: no transfer under way (the devices start afresh from their run-start hooks).
    void run_start() { device_ = nullptr; }

  private:
    static constexpr size_t kHeader = 7;

    template <typename... Args>
    static bool slip(std::string& error, const char* format, Args... args) {
        char text[96];
        std::snprintf(text, sizeof(text), format, args...);
        error = text;
        return false;
    }

    std::vector<uint8_t> segment(uint8_t address, uint8_t begin, bool end, bool read, const uint8_t* data,
                                 size_t length) {
        std::vector<uint8_t> answer = {'A', 0};
        auto refuse = [&] {
            end_transfer();
            answer[1] = 1;
            return answer;
        };
        if (begin != 0) {
            board::I2cDevice* device = i2c_devices[address];
            if (device != device_) end_transfer();  // the bus has left the device of the transfer so far
            if (!device) return refuse();
            device_ = device;
            reading_ = read;
            if (!device->start(read)) return refuse();
        } else if (!device_ || reading_ != read) {
            return refuse();  // nothing under way in that direction acknowledges
        }
        for (size_t i = 0; i < length; i++) {
            if (read) {
                answer.push_back(device_->read());
            } else if (!device_->write(data[i])) {
                return refuse();
            }
        }
        if (end) end_transfer();
        return answer;
    }

    void end_transfer() {
        if (device_) device_->stop();
        device_ = nullptr;
    }

    std::vector<uint8_t> pending_;
    board::I2cDevice* device_ = nullptr;  // the transfer's device, null between transfers
    bool reading_ = false;
};

I2cLine i2c_line;

// A run starts: the earlier one's timers are gone and every model starts afresh.
void start_run(wireless::BootloaderModel& model) {
    timers.clear();
    run_start_us = wall_us();
    i2c_line.run_start();
    model.run_start();
    for (void (*hook)() : run_start_hooks) hook();
}

void close_charger() {
    ::close(charger_fd);
    charger_fd = -1;
}

bool control_line(const std::string& line) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string pin = line.substr(0, space);
    const std::string level = line.substr(space + 1);
    if ((pin != "reset" && pin != "swo") || (level != "low" && level != "high")) return false;
    if (board::wireless_pin_observer) {
        board::wireless_pin_observer(pin == "reset" ? board::WirelessPin::Reset : board::WirelessPin::Swo,
                                     level == "low" ? board::PinState::Low : board::PinState::High);
    }
    return true;
}

int usage(const char* message) {
    std::fprintf(stderr, "wireless-peer: %s\n", message);
    std::fprintf(
        stderr,
        "usage: wireless-peer --link SOCKET --lines SOCKET [--charger SOCKET] [--wireless-dir DIR]\n"
        "                     [--wireless-fault LIST] [--connect-timeout SECONDS] [--check]\n"
        "  --charger  runs the charger on I2C1 over SOCKET too (QEMU's serial port after the lines)\n"
        "  --check    checks the options and ends\n");
    return 64;
}

}  // namespace

// The charger model names its INT pin; the peer has no GPIO ports, so only the pin's address counts.
extern "C" const GpioPin gpio_charger_int = {};

// The pieces of the board and the kernel the models use, over the sockets and the wall clock.
namespace board {

WirelessPinObserver wireless_pin_observer;
UartPeer* attached = nullptr;

UartPeer::~UartPeer() = default;

void UartPeer::send(const uint8_t* data, size_t size) {
    if (link_fd >= 0) write_all(link_fd, data, size);
}

void UartPeer::send(std::string_view text) {
    send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void UartPeer::cancel_send() {}

void UartPeer::set_baud(uint32_t baud) {
    baud_ = baud;
}

uint64_t UartPeer::send_done_us() const {
    return wall_us();
}

void attach_uart_peer(KovaHalSerialId id, UartPeer* peer) {
    if (peer) peer->port_ = id;
    if (attached && attached != peer) attached->port_ = KovaHalSerialIdMax;
    attached = peer;
}

I2cDevice::~I2cDevice() = default;

void attach_i2c_device(uint8_t address, I2cDevice* device) {
    i2c_devices[address & 0x7F] = device;
}

// Holds come from the board file's bus faults, which the peer does not take: the bus stays free.
void hold_i2c_bus(uint64_t) {}

// Only the charger's INT pin leads anywhere: to the charger socket.
void drive_pin(const GpioPin* pin, Drive drive) {
    if (pin != &gpio_charger_int) return;
    const bool high = drive != Drive::Low;
    if (high == charger_int_high) return;
    charger_int_high = high;
    send_charger({'I', uint8_t(high)});
}

}  // namespace board

namespace sim {

uint64_t now_us() {
    return wall_us() - run_start_us;
}

EventId schedule_at(uint64_t time_us, std::function<void()> handler) {
    const EventId id = next_timer++;
    timers[id] = {run_start_us + time_us, std::move(handler)};
    return id;
}

EventId schedule_in(uint64_t delay_us, std::function<void()> handler) {
    return schedule_at(now_us() + delay_us, std::move(handler));
}

void cancel(EventId id) {
    timers.erase(id);
}

void end_run(OutcomeKind kind, const std::string& message) {
    throw RunEnded{kind, message};
}

void add_run_start_hook(void (*hook)()) {
    run_start_hooks.push_back(hook);
}

// One allocator for everything here: the scopes route nothing.
HostScope::HostScope() : saved_(0) {}
HostScope::~HostScope() {}

}  // namespace sim

int main(int argc, char** argv) {
    std::string link_path, lines_path, charger_path, dir, faults_text;
    int connect_timeout_ms = 30000;
    bool check_only = false;
    for (int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        if (option == "--check") {
            check_only = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("missing value of " + option).c_str());
        const std::string value = argv[++i];
        if (option == "--link") {
            link_path = value;
        } else if (option == "--lines") {
            lines_path = value;
        } else if (option == "--charger") {
            charger_path = value;
        } else if (option == "--wireless-dir") {
            dir = value;
        } else if (option == "--wireless-fault") {
            faults_text = value;
        } else if (option == "--connect-timeout") {
            connect_timeout_ms = std::atoi(value.c_str()) * 1000;
        } else {
            return usage(("unknown option " + option).c_str());
        }
    }
    if (link_path.empty() || lines_path.empty()) return usage("--link and --lines are required");
    wireless::BootloaderModel::Config config;
    config.image_dir = dir;
    std::string error;
    if (!wireless::BootloaderFaults::parse(faults_text, config.faults, error)) {
        return usage(("--wireless-fault: " + error).c_str());
    }
    if (check_only) return 0;

    const bool with_charger = !charger_path.empty();
    const int link_listener = listen_on(link_path);
    const int lines_listener = listen_on(lines_path);
    const int charger_listener = with_charger ? listen_on(charger_path) : -1;
    if (link_listener < 0 || lines_listener < 0 || (with_charger && charger_listener < 0)) {
        return usage("cannot listen on the sockets");
    }
    // QEMU connects the serial ports in order: UART1 (the link), UART2 (the lines), UART3 (the charger).
    link_fd = accept_within(link_listener, connect_timeout_ms);
    const int lines_fd = link_fd >= 0 ? accept_within(lines_listener, connect_timeout_ms) : -1;
    if (with_charger && lines_fd >= 0) charger_fd = accept_within(charger_listener, connect_timeout_ms);
    ::close(link_listener);
    ::close(lines_listener);
    ::unlink(link_path.c_str());
    ::unlink(lines_path.c_str());
    if (with_charger) {
        ::close(charger_listener);
        ::unlink(charger_path.c_str());
    }
    if (link_fd < 0 || lines_fd < 0 || (with_charger && charger_fd < 0)) {
        std::fprintf(stderr, "wireless-peer: QEMU did not connect\n");
        return 1;
    }

    wireless::BootloaderModel model(config);
    model.attach();
    // orvanta-sim's board without a board file: the default charger, no input until USB-C brings it.
    charger::Config charger_config;
    charger_config.vbus_mv = 0;
    if (with_charger) charger::attach(charger_config);
    start_run(model);
    send_charger({'I', uint8_t(charger_int_high)});

    std::string pending;
    bool lines_open = true;
    for (bool running = true; running;) {
        try {
            int timeout_ms = -1;
            if (!timers.empty()) {
                uint64_t due = UINT64_MAX;
                for (const auto& [id, timer] : timers) due = std::min(due, timer.due_us);
                const uint64_t now = wall_us();
                timeout_ms = due <= now ? 0 : int((due - now + 999) / 1000);
            }
            pollfd fds[3] = {
                {link_fd, POLLIN, 0}, {lines_open ? lines_fd : -1, POLLIN, 0}, {charger_fd, POLLIN, 0}};
            const int ready = ::poll(fds, 3, timeout_ms);
            if (ready < 0 && errno != EINTR) break;
            // Lines first: a reset the device drove before its next bytes reaches the model before them.
            if (lines_open && (fds[1].revents & (POLLIN | POLLHUP))) {
                char buffer[256];
                const ssize_t n = ::read(lines_fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    lines_open = false;
                } else {
                    pending.append(buffer, size_t(n));
                    for (size_t end; (end = pending.find('\n')) != std::string::npos;
                         pending.erase(0, end + 1)) {
                        const std::string line = pending.substr(0, end);
                        if (!control_line(line))
                            std::fprintf(stderr, "wireless-peer: unknown line \"%s\"\n", line.c_str());
                    }
                }
            }
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                uint8_t buffer[512];
                const ssize_t n = ::read(link_fd, buffer, sizeof(buffer));
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; i++) model.receive(buffer[i]);
            }
            if (charger_fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
                uint8_t buffer[512];
                const ssize_t n = ::read(charger_fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    close_charger();
                } else if (!i2c_line.receive(buffer, size_t(n), error)) {
                    std::fprintf(stderr, "wireless-peer: charger: %s; closing the charger socket\n",
                                 error.c_str());
                    close_charger();
                }
            }
            // Due timers in order of their time (a handler may add or cancel others).
            for (;;) {
                auto first = timers.end();
                for (auto it = timers.begin(); it != timers.end(); ++it) {
                    if (first == timers.end() || it->second.due_us < first->second.due_us) first = it;
                }
                if (first == timers.end() || first->second.due_us > wall_us()) break;
                const std::function<void()> handler = std::move(first->second.handler);
                timers.erase(first);
                handler();
            }
        } catch (const RunEnded& ended) {
            // A reset powers the board up again; the device hears of it and starts over.
            if (ended.kind == sim::OutcomeKind::Reset) {
                send_charger({'Z'});
                start_run(model);
            } else {
                std::fprintf(stderr, "wireless-peer: the run ended: %s\n", ended.message.c_str());
                running = false;
            }
        }
    }
    model.detach();
    if (with_charger) charger::detach();
    std::fprintf(stderr, "wireless-peer: %u resets into the bootloader, %zu images installed\n",
                 model.attempts(), model.installed().size());
    return 0;
}
