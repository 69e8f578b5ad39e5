#include "screen/TranslucentFills.h"

#include <SDL2/SDL.h>

#include <vector>

namespace PreUpdateScreen {

namespace {

// The most pixels a kept picture may have: a full screen at 4K.
constexpr int kMostPixels = 3840 * 2160;

// The target's format with its alpha channel left out (the same colour masks): an opaque
// source SDL blends over the target two pixels at a time.
std::uint32_t OpaqueFormatLike(std::uint32_t targetFormat)
{
    int bits = 0;
    Uint32 red = 0, green = 0, blue = 0, alpha = 0;
    if (SDL_PixelFormatEnumToMasks(targetFormat, &bits, &red, &green, &blue, &alpha) == SDL_TRUE && bits == 32) {
        const Uint32 opaque = SDL_MasksToPixelFormatEnum(32, red, green, blue, 0);
        if (opaque != SDL_PIXELFORMAT_UNKNOWN)
            return opaque;
    }
    return SDL_PIXELFORMAT_RGB888;
}

} // namespace

TranslucentFills::TranslucentFills(SDL_Renderer* renderer, std::uint32_t targetFormat)
    : m_renderer(renderer)
    , m_format(OpaqueFormatLike(targetFormat))
{
}

TranslucentFills::~TranslucentFills()
{
    for (auto& [key, picture] : m_pictures)
        SDL_DestroyTexture(picture.texture);
}

bool TranslucentFills::Fill(const SDL_FRect& target, SDL_Color colour)
{
    // The renderer places a copy on whole pixels by dropping the fractions, as it does a fill;
    // a picture of exactly that size is copied without scaling, which is what is cheap.
    const int width = static_cast<int>(target.w);
    const int height = static_cast<int>(target.h);
    if (width <= 0 || height <= 0)
        return true;
    if (width > kMostPixels / height)
        return false;
    const std::uint32_t rgb =
        static_cast<std::uint32_t>(colour.r) << 16 | static_cast<std::uint32_t>(colour.g) << 8 | colour.b;
    auto [at, isNew] = m_pictures.try_emplace(Key{width, height, rgb});
    Picture& picture = at->second;
    picture.used = true;
    if (isNew) {
        SDL_PixelFormat* format = SDL_AllocFormat(m_format);
        picture.texture =
            format ? SDL_CreateTexture(m_renderer, m_format, SDL_TEXTUREACCESS_STATIC, width, height) : nullptr;
        if (picture.texture) {
            const std::vector<Uint32> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                SDL_MapRGB(format, colour.r, colour.g, colour.b));
            SDL_UpdateTexture(picture.texture, nullptr, pixels.data(), width * 4);
        }
        if (format)
            SDL_FreeFormat(format);
        if (!picture.texture) {
            m_pictures.erase(at);
            return false;
        }
    }
    SDL_SetTextureBlendMode(picture.texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureColorMod(picture.texture, 255, 255, 255);
    SDL_SetTextureAlphaMod(picture.texture, colour.a);
    const SDL_FRect placed{target.x, target.y, static_cast<float>(width), static_cast<float>(height)};
    return SDL_RenderCopyF(m_renderer, picture.texture, nullptr, &placed) == 0;
}

void TranslucentFills::EndFrame()
{
    for (auto at = m_pictures.begin(); at != m_pictures.end();) {
        if (!at->second.used) {
            SDL_DestroyTexture(at->second.texture);
            at = m_pictures.erase(at);
        } else {
            at->second.used = false;
            ++at;
        }
    }
}

} // namespace PreUpdateScreen
