/*
 * Renders texts with SDL_ttf into textures and caches them by text, pixel size and wrap width.
 * Picture marks an entry as used; EndFrame destroys the unmarked ones and clears the marks, so a
 * picture lives only as long as it is asked for in every frame. The textures belong to the
 * renderer, so this object must go before it.
 */
#include "screen/TextPictures.h"

#include "screen/ScreenError.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>

namespace PreUpdateScreen {
namespace {

constexpr int kFirstFontSize = 24;

} // namespace

TextPictures::TextPictures(SDL_Renderer* renderer, const std::string& fontFile)
    : m_renderer(renderer)
{
    if (TTF_Init() != 0) // counted: every start has its own quit
        throw ScreenError(std::string("SDL_ttf does not start: ") + TTF_GetError());
    m_font = TTF_OpenFont(fontFile.c_str(), kFirstFontSize);
    if (!m_font) {
        // Copied before TTF_Quit, which could disturb the error text.
        const std::string reason = TTF_GetError();
        TTF_Quit();
        throw ScreenError("The font \"" + fontFile + "\" does not open: " + reason);
    }
    m_fontSize = kFirstFontSize;
}

TextPictures::~TextPictures()
{
    for (auto& [key, entry] : m_pictures) {
        if (entry.picture.texture)
            SDL_DestroyTexture(entry.picture.texture);
    }
    TTF_CloseFont(m_font);
    TTF_Quit();
}

const TextPicture& TextPictures::Picture(const std::string& text, int pixelSize, int wrapWidth)
{
    // Clamped before the key is built, so 0 and -5 share the entry for 1, and no negative width
    // reaches the unsigned cast below.
    pixelSize = std::max(pixelSize, 1);
    wrapWidth = std::max(wrapWidth, 1);
    auto [at, added] = m_pictures.try_emplace(Key{text, pixelSize, wrapWidth});
    Entry& entry = at->second;
    entry.used = true;
    // The returned reference stays valid while other texts are added, as map entries do not move,
    // but only until EndFrame erases the entry.
    if (!added || text.empty())
        return entry.picture;

    // The size is recorded only on success, so a failed change is tried again for the next new
    // picture.
    if (pixelSize != m_fontSize && TTF_SetFontSize(m_font, pixelSize) == 0)
        m_fontSize = pixelSize;
    const SDL_Color white{255, 255, 255, 255};
    SDL_Surface* surface = TTF_RenderUTF8_Blended_Wrapped(m_font, text.c_str(), white, static_cast<Uint32>(wrapWidth));
    if (!surface)
        return entry.picture; // drawn as nothing, asked again only when the text changes
    entry.picture.texture = SDL_CreateTextureFromSurface(m_renderer, surface);
    entry.picture.width = surface->w;
    entry.picture.height = surface->h;
    SDL_FreeSurface(surface);
    if (entry.picture.texture)
        SDL_SetTextureBlendMode(entry.picture.texture, SDL_BLENDMODE_BLEND);
    return entry.picture;
}

void TextPictures::EndFrame()
{
    for (auto at = m_pictures.begin(); at != m_pictures.end();) {
        if (!at->second.used) {
            if (at->second.picture.texture)
                SDL_DestroyTexture(at->second.picture.texture);
            at = m_pictures.erase(at);
        } else {
            // A picture asked for in frame 1 but not in frame 2 survives the first EndFrame and is
            // destroyed by the second.
            at->second.used = false;
            ++at;
        }
    }
}

} // namespace PreUpdateScreen
