/*
 * Keeps one tinted copy per engine texture and recomputes its pixels only when the picture or the
 * tint differs from the last request. Tinted finds the copy by the texture's address and marks it
 * used, refilling it through one scratch buffer when stale. EndFrame belongs after the frame's
 * drawing, since it destroys the copies that went unasked.
 */
#include "screen/TintedTextures.h"

#include <SDL2/SDL.h>

namespace PreUpdateScreen {

TintedTextures::TintedTextures(SDL_Renderer* renderer)
    : m_renderer(renderer)
{
}

TintedTextures::~TintedTextures()
{
    for (auto& [source, copy] : m_copies) {
        if (copy.texture)
            SDL_DestroyTexture(copy.texture);
    }
}

SDL_Texture* TintedTextures::Tinted(const std::shared_ptr<EngineHost::Texture2D>& texture, SDL_Color tint)
{
    Copy& copy = m_copies[texture.get()];
    copy.used = true;
    // The key is a bare address, which a new texture may reuse; the old weak pointer then locks to
    // null and forces a refill.
    const bool sameSource = copy.source.lock() == texture && copy.changeCount == texture->changeCount();
    const bool sameTint =
        copy.tint.r == tint.r && copy.tint.g == tint.g && copy.tint.b == tint.b && copy.tint.a == tint.a;
    if (copy.texture && sameSource && sameTint)
        return copy.texture;

    if (!copy.texture || copy.width != texture->width() || copy.height != texture->height()) {
        if (copy.texture)
            SDL_DestroyTexture(copy.texture);
        copy.texture = SDL_CreateTexture(
            m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, texture->width(), texture->height());
        if (!copy.texture)
            return nullptr;
        copy.width = texture->width();
        copy.height = texture->height();
    }
    const std::vector<std::uint8_t>& pixels = texture->pixels();
    m_pixels.resize(pixels.size());
    // Same order as the bytes of RGBA32. A factor of 128 turns 200 into 200 × 129 >> 8 = 100.
    const std::uint16_t factors[4] = {tint.r, tint.g, tint.b, tint.a};
    // (value × factor + 255) / 256 rounds 255 × 255 back to 255; the loop vectorises.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        m_pixels[i] = static_cast<std::uint8_t>((pixels[i] * (factors[i % 4] + 1u)) >> 8);
    SDL_UpdateTexture(copy.texture, nullptr, m_pixels.data(), copy.width * 4);
    copy.source = texture;
    copy.changeCount = texture->changeCount();
    copy.tint = tint;
    return copy.texture;
}

void TintedTextures::EndFrame()
{
    for (auto at = m_copies.begin(); at != m_copies.end();) {
        if (!at->second.used || at->second.source.expired()) {
            if (at->second.texture)
                SDL_DestroyTexture(at->second.texture);
            at = m_copies.erase(at);
        } else {
            // Cleared for the next frame: unless Tinted sets it again, the next EndFrame drops the
            // copy.
            at->second.used = false;
            ++at;
        }
    }
}

} // namespace PreUpdateScreen
