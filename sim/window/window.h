#pragma once
// --window: a live SDL window with both panels drawn large, the back OLED above the front LED
// matrix, from the panel models' pictures. Host code; the simulator pumps it from a device event.
#include <cstdint>
#include <string>
#include <vector>

namespace window {

// Where each panel sits in the window (pixels of the window).
struct Rect {
    int x, y, w, h;
};
inline constexpr int kBackScale = 4;
inline constexpr int kFrontScale = 8;
inline constexpr int kMargin = 16;
Rect back_rect();
Rect front_rect();
int width();
int height();

class Window {
  public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // False with `error` when no window can be made (no display, no video driver).
    bool open(const std::string& title, std::string& error);
    void back_picture(const uint8_t* grey);
    void front_picture(const uint8_t* rgb);
    // Handles pending window events and redraws what changed. False once the window was closed.
    bool pump();
    // Blocks, redrawing, until the window is closed.
    void wait_closed();

  private:
    void draw();

    void* window_ = nullptr;
    bool dirty_ = true;
    bool closed_ = false;
    std::vector<uint8_t> back_;
    std::vector<uint8_t> front_;
};

}  // namespace window
