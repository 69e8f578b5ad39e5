#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace PreUpdateScreen {

// A text drawn once into a texture, white on transparent, wrapped at a width.
struct TextPicture {
    SDL_Texture* texture = nullptr; // null for an empty text
    int width = 0;
    int height = 0;
};

// Draws texts with one font (a Chinese one, so that every text of the launcher has its glyphs)
// and keeps the pictures while they are drawn every frame. Main thread.
class TextPictures {
public:
    // Throws ScreenError when the font does not open.
    TextPictures(SDL_Renderer* renderer, const std::string& fontFile);
    ~TextPictures();
    TextPictures(const TextPictures&) = delete;
    TextPictures& operator=(const TextPictures&) = delete;

    // `text` (UTF-8) at `pixelSize`, wrapped to `wrapWidth` pixels.
    const TextPicture& Picture(const std::string& text, int pixelSize, int wrapWidth);
    // Called after each frame: releases pictures not asked for in this frame.
    void EndFrame();

private:
    using Key = std::tuple<std::string, int, int>;
    struct Entry {
        TextPicture picture;
        bool used = true;
    };

    SDL_Renderer* m_renderer;
    TTF_Font* m_font = nullptr;
    int m_fontSize = 0;
    std::map<Key, Entry> m_pictures;
};

} // namespace PreUpdateScreen
