#pragma once

#include "engine/Texture.h"

#include <SDL2/SDL_pixels.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

struct SDL_Renderer;
struct SDL_Texture;

namespace PreUpdateScreen {

// Copies of textures with a tint already multiplied in. SDL's software renderer modulates
// colour per pixel on every copy, at several milliseconds for a full screen; multiplying once
// when the tint or the picture changes (a splash fade changes it every frame) is far cheaper.
// A copy is kept while it is asked for in every frame. Main thread.
class TintedTextures {
public:
    explicit TintedTextures(SDL_Renderer* renderer);
    ~TintedTextures();
    TintedTextures(const TintedTextures&) = delete;
    TintedTextures& operator=(const TintedTextures&) = delete;

    // `texture` with every channel multiplied by `tint`'s; null when SDL cannot hold it.
    SDL_Texture* Tinted(const std::shared_ptr<EngineHost::Texture2D>& texture, SDL_Color tint);
    void EndFrame();

private:
    struct Copy {
        std::weak_ptr<EngineHost::Texture2D> source;
        std::uint64_t changeCount = 0;
        SDL_Color tint{};
        SDL_Texture* texture = nullptr;
        int width = 0;
        int height = 0;
        bool used = true;
    };

    SDL_Renderer* m_renderer;
    std::unordered_map<const EngineHost::Texture2D*, Copy> m_copies;
    std::vector<std::uint8_t> m_pixels; // scratch for the multiplied pixels
};

} // namespace PreUpdateScreen
