/*
 * Keeps a renderer-side copy of each engine texture in use and uploads pixels again only when the
 * texture's change count moves. Copies are found by the source's address and hold it weakly, so
 * they do not keep it alive. Current stamps a copy with the running frame number, and EndFrame,
 * called once a frame, drops those whose source is gone or long unused.
 */
#include "screen/TextureUploads.h"

#include <SDL2/SDL.h>

namespace PreUpdateScreen {
namespace {

// A copy kept this many frames after its last use survives a texture hidden for a moment.
constexpr std::uint64_t kKeepUnusedFrames = 120;

} // namespace

TextureUploads::TextureUploads(SDL_Renderer* renderer)
    : m_renderer(renderer)
{
}

TextureUploads::~TextureUploads()
{
    for (auto& [source, copy] : m_copies)
        Release(copy);
}

void TextureUploads::Release(Copy& copy)
{
    if (copy.uploaded.texture)
        SDL_DestroyTexture(copy.uploaded.texture);
    copy.uploaded.texture = nullptr;
}

const UploadedTexture* TextureUploads::Current(const std::shared_ptr<EngineHost::Texture2D>& texture)
{
    if (!texture)
        return nullptr;
    auto [at, added] = m_copies.try_emplace(texture.get());
    Copy& copy = at->second;
    if (!added && copy.source.lock() != texture) {
        // Another texture now lives at the address of one that is gone.
        Release(copy);
        copy = Copy{};
        added = true;
    }
    copy.lastUsedFrame = m_frame;
    UploadedTexture& uploaded = copy.uploaded;
    if (!added && uploaded.texture && copy.changeCount == texture->changeCount())
        return &uploaded;

    copy.source = texture;
    // At an unchanged size the SDL texture is kept and only its pixels are replaced.
    if (!uploaded.texture || uploaded.width != texture->width() || uploaded.height != texture->height()) {
        Release(copy);
        uploaded.texture = SDL_CreateTexture(
            m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, texture->width(), texture->height());
        // The entry stays without a texture, so the next call tries to create it again.
        if (!uploaded.texture)
            return nullptr;
        uploaded.width = texture->width();
        uploaded.height = texture->height();
    }
    SDL_UpdateTexture(uploaded.texture, nullptr, texture->pixels().data(), texture->width() * 4);
    const auto& pixels = texture->pixels();
    uploaded.opaque = true;
    // Index 3 is the first pixel's alpha; the scan stops at the first value below 255.
    for (std::size_t alpha = 3; alpha < pixels.size() && uploaded.opaque; alpha += 4)
        uploaded.opaque = pixels[alpha] == 255;
    copy.changeCount = texture->changeCount();
    ++m_uploads;
    return &uploaded;
}

void TextureUploads::EndFrame()
{
    for (auto at = m_copies.begin(); at != m_copies.end();) {
        Copy& copy = at->second;
        // A copy last used in frame 10 is kept at the end of frame 130 (130 - 10 = 120) and
        // released at the end of frame 131.
        if (copy.source.expired() || m_frame - copy.lastUsedFrame > kKeepUnusedFrames) {
            Release(copy);
            at = m_copies.erase(at);
        } else {
            ++at;
        }
    }
    // Advanced after the sweep, so a copy used in the frame just ended has age 0 there.
    ++m_frame;
}

} // namespace PreUpdateScreen
