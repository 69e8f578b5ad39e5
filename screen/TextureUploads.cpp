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
    if (copy.texture)
        SDL_DestroyTexture(copy.texture);
    copy.texture = nullptr;
}

SDL_Texture* TextureUploads::Current(const std::shared_ptr<EngineHost::Texture2D>& texture)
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
    if (!added && copy.texture && copy.changeCount == texture->changeCount())
        return copy.texture;

    copy.source = texture;
    if (!copy.texture || copy.width != texture->width() || copy.height != texture->height()) {
        Release(copy);
        copy.texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, texture->width(),
                                         texture->height());
        if (!copy.texture)
            return nullptr;
        SDL_SetTextureBlendMode(copy.texture, SDL_BLENDMODE_BLEND);
        copy.width = texture->width();
        copy.height = texture->height();
    }
    SDL_UpdateTexture(copy.texture, nullptr, texture->pixels().data(), texture->width() * 4);
    copy.changeCount = texture->changeCount();
    ++m_uploads;
    return copy.texture;
}

void TextureUploads::EndFrame()
{
    for (auto at = m_copies.begin(); at != m_copies.end();) {
        Copy& copy = at->second;
        if (copy.source.expired() || m_frame - copy.lastUsedFrame > kKeepUnusedFrames) {
            Release(copy);
            at = m_copies.erase(at);
        } else {
            ++at;
        }
    }
    ++m_frame;
}

} // namespace PreUpdateScreen
