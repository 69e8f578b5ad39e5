#pragma once

#include "engine/Texture.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

struct SDL_Renderer;
struct SDL_Texture;

namespace PreUpdateScreen {

// An uploaded texture: SDL's copy, its size, and whether every pixel is opaque (a copy without
// blending is much cheaper in a software renderer).
struct UploadedTexture {
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
    bool opaque = false;
};

// The renderer's copies of the engine's textures. A texture is uploaded the first time it is
// drawn and again only when its change counter has moved; copies of textures that are gone or
// were not drawn for a while are released. Main thread.
class TextureUploads {
public:
    explicit TextureUploads(SDL_Renderer* renderer);
    ~TextureUploads();
    TextureUploads(const TextureUploads&) = delete;
    TextureUploads& operator=(const TextureUploads&) = delete;

    // The renderer's copy of `texture`, current; null when there is none or SDL cannot hold it.
    const UploadedTexture* Current(const std::shared_ptr<EngineHost::Texture2D>& texture);
    // Called after each frame: releases copies not asked for in the last few frames.
    void EndFrame();

    // Uploads of pixels so far (first uploads and updates).
    std::uint64_t uploadCount() const { return m_uploads; }
    std::size_t size() const { return m_copies.size(); }

private:
    struct Copy {
        std::weak_ptr<EngineHost::Texture2D> source; // tells a texture that is gone from one at the same address
        UploadedTexture uploaded;
        std::uint64_t changeCount = 0;
        std::uint64_t lastUsedFrame = 0;
    };

    void Release(Copy& copy);

    SDL_Renderer* m_renderer;
    std::unordered_map<const EngineHost::Texture2D*, Copy> m_copies;
    std::uint64_t m_frame = 0;
    std::uint64_t m_uploads = 0;
};

} // namespace PreUpdateScreen
