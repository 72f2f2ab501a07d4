// wireless-peer as QEMU meets it: three Unix-socket clients connected in the serial ports' order,
// the charger's I2C segments on the third.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Up to `size` bytes, fewer at the end of the stream or after `timeout_ms`.
Bytes take(int fd, size_t size, int timeout_ms = 3000) {
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (bytes.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) break;
        uint8_t byte;
        if (::read(fd, &byte, 1) != 1) break;
        bytes.push_back(byte);
    }
    return bytes;
}

// A socket the peer closed fails the write instead of ending the test.
void put(int fd, const Bytes& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

void put(int fd, const std::string& text) {
    put(fd, Bytes(text.begin(), text.end()));
}

// A segment: 'X' ADDR BEGIN END DIR LEN_LO LEN_HI, then the bytes of a write.
Bytes write_segment(uint8_t address, uint8_t begin, uint8_t end, const Bytes& data) {
    Bytes s = {'X', address, begin, end, 0, uint8_t(data.size()), uint8_t(data.size() >> 8)};
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

Bytes read_segment(uint8_t address, uint8_t begin, uint8_t end, uint16_t length) {
    return {'X', address, begin, end, 1, uint8_t(length), uint8_t(length >> 8)};
}

int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    for (int attempt = 0; attempt < 500; attempt++) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

class WirelessPeerCharger : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/wireless-peer-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        const std::string link = dir_ + "/link", lines = dir_ + "/lines", charger = dir_ + "/charger";
        const std::string errors = dir_ + "/stderr";
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (!std::freopen(errors.c_str(), "w", stderr)) _exit(126);
            ::execl(WIRELESS_PEER, "wireless-peer", "--link", link.c_str(), "--lines", lines.c_str(),
                    "--charger", charger.c_str(), "--connect-timeout", "10", static_cast<char*>(nullptr));
            _exit(127);
        }
        link_ = connect_to(link);
        lines_ = connect_to(lines);
        charger_ = connect_to(charger);
        ASSERT_GE(link_, 0);
        ASSERT_GE(lines_, 0);
        ASSERT_GE(charger_, 0);
        ASSERT_EQ(take(charger_, 2), (Bytes{'I', 1}));
    }

    void TearDown() override {
        for (int fd : {link_, lines_, charger_}) {
            if (fd >= 0) ::close(fd);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }

    // The next answer on the charger socket, past INT levels: STATUS, then `size` bytes read when
    // acknowledged. Empty when the socket ends; 'Z' alone for a reset.
    Bytes answer(size_t size = 0) {
        for (;;) {
            const Bytes kind = take(charger_, 1);
            if (kind.empty() || kind[0] == 'Z') return kind;
            if (kind[0] == 'I') {
                take(charger_, 1);
                continue;
            }
            EXPECT_EQ(kind[0], 'A');
            Bytes reply = take(charger_, 1);
            if (reply == Bytes{0}) {
                const Bytes data = take(charger_, size);
                reply.insert(reply.end(), data.begin(), data.end());
            }
            return reply;
        }
    }

    // Register `reg` as the device's driver reads it: the register byte, then a repeated start.
    Bytes read_register(uint8_t reg, uint16_t size) {
        put(charger_, write_segment(0x6B, 1, 0, {reg}));
        const Bytes pointer = answer();
        if (pointer != Bytes{0}) return pointer;
        put(charger_, read_segment(0x6B, 2, 1, size));
        return answer(size);
    }

    // Closes the link, which ends the peer; what it printed on standard error.
    std::string finish() {
        ::close(link_);
        link_ = -1;
        int status = -1;
        for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; i++)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        pid_ = -1;
        std::ifstream in(dir_ + "/stderr");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    pid_t pid_ = -1;
    int link_ = -1, lines_ = -1, charger_ = -1;
};

TEST_F(WirelessPeerCharger, AnswersSegmentsAndDropsOnlyItsSocketOnASlip) {
    // Power-on values of the register file; two bytes from one read walk the register pointer on.
    EXPECT_EQ(read_register(0x48, 1), (Bytes{0, 0x19}));        // PN 3, DEV_REV 1
    EXPECT_EQ(read_register(0x01, 2), (Bytes{0, 0x01, 0xA4}));  // charge voltage 4.2 V

    // Nothing at 0x50: its write byte goes unacknowledged (and is not taken for a new segment),
    // and the charger's next transfer is undisturbed.
    put(charger_, write_segment(0x50, 1, 1, {0x00}));
    EXPECT_EQ(answer(), (Bytes{1}));
    EXPECT_EQ(read_register(0x48, 1), (Bytes{0, 0x19}));

    put(charger_, std::string("Q"));
    EXPECT_EQ(answer(), Bytes{});  // the peer closed the charger socket

    // The module's side goes on: a reset into the bootloader, then any byte wakes it.
    put(lines_, std::string("swo low\nreset low\nreset high\n"));
    const std::string prompt = "\r\nEnter 'U' to continue\r\n";
    Bytes woke;
    for (int i = 0; i < 20 && woke.empty(); i++) {
        put(link_, std::string("x"));
        woke = take(link_, prompt.size(), 100);
    }
    EXPECT_EQ(std::string(woke.begin(), woke.end()), prompt);

    const std::string errors = finish();
    EXPECT_NE(errors.find("wireless-peer: charger: unknown byte 0x51"), std::string::npos) << errors;
    EXPECT_NE(errors.find("1 resets into the bootloader"), std::string::npos) << errors;
}

TEST_F(WirelessPeerCharger, SystemPowerResetStartsTheChargerAfresh) {
    // SDRV_CTRL 3 with SDRV_DLY: the board's power is cut at once (1 ms on).
    put(charger_, write_segment(0x6B, 1, 1, {0x11, 0x07}));
    EXPECT_EQ(answer(), (Bytes{0}));
    EXPECT_EQ(answer(), (Bytes{'Z'}));
    EXPECT_EQ(read_register(0x11, 1), (Bytes{0, 0x40}));  // the written 0x01 is gone
}

}  // namespace
