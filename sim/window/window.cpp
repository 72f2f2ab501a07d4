// Both panels in an SDL window, drawn like the --screens pictures.
#include "window.h"

#include <screens.h>

#include <SDL.h>

namespace window {

Rect back_rect() {
    return {kMargin, kMargin, screens::kBackWidth * kBackScale, screens::kBackHeight * kBackScale};
}

// Centred under the back panel, one margin below it: half of the spare width goes to the left.
Rect front_rect() {
    const Rect back = back_rect();
    const int w = screens::kFrontWidth * kFrontScale;
    return {back.x + (back.w - w) / 2, back.y + back.h + kMargin, w, screens::kFrontHeight * kFrontScale};
}

// Counts the back panel alone, so the layout relies on the front panel being no wider at its
// scale.
int width() {
    return back_rect().w + 2 * kMargin;
}
int height() {
    return front_rect().y + front_rect().h + kMargin;
}

// `window_` is set only after a complete open, so SDL_Quit here pairs with a successful SDL_Init.
Window::~Window() {
    if (window_) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
        SDL_Quit();
    }
}

bool Window::open(const std::string& title, std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("--window: ") + SDL_GetError();
        return false;
    }
    SDL_Window* w =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width(), height(), 0);
    if (!w) {
        error = std::string("--window: ") + SDL_GetError();
        // The destructor will not do this, as `window_` is still null.
        SDL_Quit();
        return false;
    }
    window_ = w;
    // These sizes, one byte per pixel at the back and three at the front, also decide how much
    // each new picture copies. Before open they are zero and a picture is dropped.
    back_.assign(size_t(screens::kBackWidth) * screens::kBackHeight, 0);
    front_.assign(size_t(screens::kFrontWidth) * screens::kFrontHeight * 3, 0);
    draw();
    return true;
}

void Window::back_picture(const uint8_t* grey) {
    back_.assign(grey, grey + back_.size());
    dirty_ = true;
}

void Window::front_picture(const uint8_t* rgb) {
    front_.assign(rgb, rgb + front_.size());
    dirty_ = true;
}

namespace {

// The surface borrows the image's pixels, so it must be freed while the image lives. SDL uses only
// the position of `dest`, not its size: scaling is already done by the renderer.
void blit(SDL_Surface* target, const screens::Image& image, const Rect& at) {
    SDL_Surface* source =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(image.rgb.data()), image.width, image.height,
                                           24, image.width * 3, SDL_PIXELFORMAT_RGB24);
    if (!source) return;
    SDL_Rect dest{at.x, at.y, at.w, at.h};
    SDL_BlitSurface(source, nullptr, target, &dest);
    SDL_FreeSurface(source);
}

}  // namespace

void Window::draw() {
    if (!window_) return;
    SDL_Window* w = static_cast<SDL_Window*>(window_);
    // Fetched anew for each drawing and not freed, because it belongs to the window.
    SDL_Surface* surface = SDL_GetWindowSurface(w);
    // `dirty_` stays set, so the next pump tries again.
    if (!surface) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0x30, 0x30, 0x34));
    blit(surface, screens::render_back(back_.data(), kBackScale), back_rect());
    blit(surface, screens::render_front(front_.data(), kFrontScale), front_rect());
    SDL_UpdateWindowSurface(w);
    dirty_ = false;
}

bool Window::pump() {
    if (!window_ || closed_) return false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            closed_ = true;
            return false;
        }
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) dirty_ = true;
    }
    // Drawn once after the queue is empty, however many pictures or events came in.
    if (dirty_) draw();
    return true;
}

// Returns at once if the window was never opened; otherwise the 20 ms pause keeps the loop from
// using a whole processor core.
void Window::wait_closed() {
    while (pump()) SDL_Delay(20);
}

}  // namespace window
