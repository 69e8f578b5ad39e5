#pragma once

#include <SDL2/SDL_pixels.h>
#include <SDL2/SDL_rect.h>

#include <cstdint>
#include <map>
#include <tuple>

struct SDL_Renderer;
struct SDL_Texture;

namespace PreUpdateScreen {

// Translucent rectangles of one colour (a dimmed panel behind a status line or an alert).
// SDL's software renderer blends a filled rectangle pixel by pixel, at well over a millisecond
// for a panel of a quarter of the screen; copying an opaque picture of the colour with a
// constant alpha, at its own size, takes a fifth of that. A picture is kept while it is asked
// for in every frame. Main thread.
class TranslucentFills {
public:
    // `targetFormat`: the pixel format drawn into; the pictures take its colour channels without
    // alpha, which is what SDL copies with a constant alpha fastest.
    TranslucentFills(SDL_Renderer* renderer, std::uint32_t targetFormat);
    ~TranslucentFills();
    TranslucentFills(const TranslucentFills&) = delete;
    TranslucentFills& operator=(const TranslucentFills&) = delete;

    // Blends `colour` (its alpha under 255) over `target`; false when SDL cannot hold the
    // picture (the caller then fills the rectangle itself).
    bool Fill(const SDL_FRect& target, SDL_Color colour);
    void EndFrame();

private:
    struct Picture {
        SDL_Texture* texture = nullptr;
        bool used = true;
    };
    using Key = std::tuple<int, int, std::uint32_t>; // width, height, colour (0xRRGGBB)

    SDL_Renderer* m_renderer;
    std::uint32_t m_format; // of the pictures
    std::map<Key, Picture> m_pictures;
};

} // namespace PreUpdateScreen
