#include "engine/Sprite.h"
#include "engine/Texture.h"

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <vector>

using namespace EngineHost;

namespace {

std::vector<std::uint8_t> EncodePng(int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        },
        &png, width, height, 4, pixels.data(), width * 4);
    return png;
}

TEST(TextureTest, DecodesAGeneratedPngAndResizes)
{
    Texture2D texture(1, 1);
    ASSERT_TRUE(texture.LoadImage(EncodePng(7, 3)));
    EXPECT_EQ(texture.width(), 7);
    EXPECT_EQ(texture.height(), 3);
    EXPECT_EQ(texture.pixels()[4 * 1 + 0], 28);
    EXPECT_FALSE(texture.mipmaps());
}

TEST(TextureTest, GarbageBytesFailAndLeaveTheTextureAsItWas)
{
    Texture2D texture(1, 1);
    const std::vector<std::uint8_t> garbage{0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
    EXPECT_FALSE(texture.LoadImage(garbage));
    EXPECT_FALSE(texture.LoadImage({}));
    EXPECT_EQ(texture.width(), 1);
    EXPECT_EQ(texture.height(), 1);
}

TEST(SpriteTest, PivotIsInPixelsOfItsRectangle)
{
    auto sprite = Sprite::Create(std::make_shared<Texture2D>(40, 20), {0, 0, 40, 20}, {0.5f, 0.25f});
    EXPECT_EQ(sprite->pivot(), (Vector2{20, 5}));
    EXPECT_EQ(sprite->rect().width, 40);
}

} // namespace
