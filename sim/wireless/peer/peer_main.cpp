// wireless-peer: the wireless module's model (its UART bootloader and Kermit receiver, as
// orvanta-sim runs it) on a real serial line, in wall-clock time. It listens on two Unix sockets
// that QEMU connects to as serial ports: the link carries USART2's bytes both ways, the lines
// socket carries the module's control lines from the device as text lines ("reset low",
// "reset high", "swo low", "swo high"). The bytes move as they come; the line has no speed of its
// own. Installed images are kept in --wireless-dir. The run ends when QEMU closes the link.
#include "bootloader_model.h"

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

namespace {

int link_fd = -1;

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

void write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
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
        "usage: wireless-peer --link SOCKET --lines SOCKET [--wireless-dir DIR] [--wireless-fault LIST]\n"
        "                     [--connect-timeout SECONDS] [--check]\n"
        "  --check  checks the options and ends\n");
    return 64;
}

}  // namespace

// The pieces of the board and the kernel the model uses, over the sockets and the wall clock.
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

}  // namespace board

namespace sim {

EventId schedule_in(uint64_t delay_us, std::function<void()> handler) {
    const EventId id = next_timer++;
    timers[id] = {wall_us() + delay_us, std::move(handler)};
    return id;
}

void cancel(EventId id) {
    timers.erase(id);
}

}  // namespace sim

int main(int argc, char** argv) {
    std::string link_path, lines_path, dir, faults_text;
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

    const int link_listener = listen_on(link_path);
    const int lines_listener = listen_on(lines_path);
    if (link_listener < 0 || lines_listener < 0) return usage("cannot listen on the sockets");
    // QEMU connects the serial ports in order: UART1 (the link), then UART2 (the lines).
    link_fd = accept_within(link_listener, connect_timeout_ms);
    const int lines_fd = link_fd >= 0 ? accept_within(lines_listener, connect_timeout_ms) : -1;
    ::close(link_listener);
    ::close(lines_listener);
    ::unlink(link_path.c_str());
    ::unlink(lines_path.c_str());
    if (link_fd < 0 || lines_fd < 0) {
        std::fprintf(stderr, "wireless-peer: QEMU did not connect\n");
        return 1;
    }

    wireless::BootloaderModel model(config);
    model.attach();
    model.run_start();

    std::string pending;
    bool lines_open = true;
    for (;;) {
        int timeout_ms = -1;
        if (!timers.empty()) {
            uint64_t due = UINT64_MAX;
            for (const auto& [id, timer] : timers) due = std::min(due, timer.due_us);
            const uint64_t now = wall_us();
            timeout_ms = due <= now ? 0 : int((due - now + 999) / 1000);
        }
        pollfd fds[2] = {{link_fd, POLLIN, 0}, {lines_open ? lines_fd : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno != EINTR) break;
        // Lines first: a reset the device drove before its next bytes reaches the model before them.
        if (lines_open && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[256];
            const ssize_t n = ::read(lines_fd, buffer, sizeof(buffer));
            if (n <= 0) {
                lines_open = false;
            } else {
                pending.append(buffer, size_t(n));
                for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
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
    }
    model.detach();
    std::fprintf(stderr, "wireless-peer: %u resets into the bootloader, %zu images installed\n",
                 model.attempts(), model.installed().size());
    return 0;
}
