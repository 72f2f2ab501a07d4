#pragma once
// Common set-up of the hardware-abstraction tests: a fresh board per test.
#include <hal_host/board.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <string>

namespace hal_test {

class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_sink_ = board::console_sink;
        board::configure({});
    }
    void TearDown() override {
        board::console_sink = saved_sink_;
        board::wireless_pin_observer = nullptr;
        board::configure({});
    }

  private:
    board::ConsoleSink saved_sink_;
};

// The log line as the transport writes it, without the tick stamp.
inline std::string info_line(const std::string& tag, const std::string& message) {
    return "\x1b[0;32m[I][" + tag + "] \x1b[0m" + message + "\r\n";
}

}  // namespace hal_test
