/*
 * Checks that Texture2D decodes PNG and JPEG data into RGBA bytes, refuses damaged or over-large
 * pictures without changing, and obeys the size bounds in PictureSettings; a last test covers a
 * sprite's pivot. Helper functions make valid pictures and then damage them or alter their
 * declared size. The global operator new is replaced for this program so that an AllocationWatch
 * can report the largest block requested while a bad picture is being refused. Settings are shared
 * state too, so a guard puts them back.
 */
#include "engine/PictureDecoding.h"
#include "engine/Sprite.h"
#include "engine/Texture.h"

#include "support/TestPictures.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using namespace EngineHost;
using namespace TestSupport;

namespace {

// The largest single allocation made through operator new while a watch is open on this
// thread: the pixel buffer of a picture is one such allocation.
thread_local bool t_watching = false;
// One figure shared by the watches: opening a watch resets it, so watches must not be nested or
// overlap.
std::atomic<std::size_t> g_largestAllocation{0};

struct AllocationWatch {
    AllocationWatch()
    {
        // Reset before watching starts, so that a figure from an earlier watch cannot leak into
        // this one.
        g_largestAllocation = 0;
        t_watching = true;
    }
    ~AllocationWatch() { t_watching = false; }
    std::size_t largest() const { return g_largestAllocation.load(); }
};

} // namespace

// Replacing the global operators pairs malloc with free; the compiler sees only the inlined
// halves and takes them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    // Counts requests from the watching thread alone. Nothing here may itself use operator new, or
    // it would call itself again. Memory that a library takes straight from malloc is not seen.
    if (t_watching && size > g_largestAllocation.load())
        g_largestAllocation = size;
    // malloc(0) may return null, which would look like a failure, so a request for nothing becomes
    // one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
// The sized form must be replaced along with the plain one, so that both give back to free what
// malloc supplied.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

// Saves the settings when built and restores them when destroyed, so a test that leaves early
// through a failed ASSERT does not pass its bounds on to later tests.
struct PictureSettingsGuard {
    PictureSettings saved = PictureSettings::Current();
    ~PictureSettingsGuard() { PictureSettings::Set(saved); }
};

// Takes ints so that characters and numbers can be mixed in one list without casts. Values are cut
// to their low eight bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> bytes;
    for (const int value : values)
        bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// A PNG whose header is whole and valid, followed by a chunk that announces `length` bytes of
// type `type` and holds only a few.
std::vector<std::uint8_t> PngAnnouncingChunk(std::uint32_t length, const std::string& type)
{
    std::vector<std::uint8_t> png = EncodePng(2, 2, PatternPixels(2, 2));
    // 8 bytes of signature plus 25 of header chunk: length 4, type 4, data 13 and checksum 4.
    png.resize(33); // signature and header chunk
    // PNG stores numbers with the high byte first, so 0x7fffffff is written as 7f ff ff ff.
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<std::uint8_t>(length >> shift));
    png.insert(png.end(), type.begin(), type.end());
    // Eight bytes follow, however many were announced, so a decoder that trusts the length would
    // reserve far more than the file holds.
    png.insert(png.end(), {0x78, 0x9c, 0, 0, 0, 0, 0, 0});
    return png;
}

TEST(TextureTest, DecodesPngAndJpegResizingAndMovingTheChangeCount)
{
    Texture2D texture(1, 1);
    EXPECT_EQ(texture.changeCount(), 0u);

    const std::vector<std::uint8_t> pattern = PatternPixels(7, 3);
    ASSERT_TRUE(texture.LoadImage(EncodePng(7, 3, pattern)));
    EXPECT_EQ(texture.width(), 7);
    EXPECT_EQ(texture.height(), 3);
    EXPECT_EQ(texture.pixels(), pattern) << "PNG is lossless";
    // The count goes up by one for a successful load, and the second load below takes it to 2.
    EXPECT_EQ(texture.changeCount(), 1u);
    EXPECT_FALSE(texture.mipmaps());

    // A flat colour survives JPEG's loss within a few steps; alpha comes back opaque.
    std::vector<std::uint8_t> flat(static_cast<std::size_t>(16 * 8 * 4));
    // Steps by one pixel of four bytes: red, green, blue, alpha.
    for (std::size_t i = 0; i < flat.size(); i += 4) {
        flat[i] = 200;
        flat[i + 1] = 40;
        flat[i + 2] = 90;
        flat[i + 3] = 255;
    }
    ASSERT_TRUE(texture.LoadImage(EncodeJpeg(16, 8, flat)));
    EXPECT_EQ(texture.width(), 16);
    EXPECT_EQ(texture.height(), 8);
    // Must hold before the loop below, which indexes both buffers with the same counter.
    ASSERT_EQ(texture.pixels().size(), flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i)
        ASSERT_NEAR(texture.pixels()[i], flat[i], 4) << "byte " << i;
    EXPECT_EQ(texture.changeCount(), 2u);
}

// `pixel` repeated `count` times.
std::vector<std::uint8_t> Repeated(std::initializer_list<int> pixel, int count)
{
    std::vector<std::uint8_t> samples;
    // {10, 20, 30} with a count of 2 gives 10 20 30 10 20 30.
    for (int i = 0; i < count; ++i) {
        for (const int value : pixel)
            samples.push_back(static_cast<std::uint8_t>(value));
    }
    return samples;
}

TEST(TextureTest, EveryChannelLayoutComesOutAsRgba)
{
    constexpr int kSide = 8;
    constexpr int kPixels = kSide * kSide;
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        // The colour expected in every pixel. Layouts without alpha expect 255, and grey is
        // expected in all three colour channels.
        std::array<int, 4> rgba;
        int tolerance; // JPEG loses a little
    };
    // The 16-bit samples are given low byte first: 0, 0xab is 0xab00, or 43776. Scaled to eight
    // bits that is 170.3, while its high byte is 171, and the tolerance of 1 accepts either
    // rounding. In the CMYK case the fourth sample is 255, and the first three are expected back
    // as red, green and blue.
    const Case cases[] = {
        {"PNG grey", EncodePngAs(kSide, kSide, SPNG_COLOR_TYPE_GRAYSCALE, 8, Repeated({100}, kPixels)),
            {100, 100, 100, 255}, 0},
        {"PNG grey with alpha",
            EncodePngAs(kSide, kSide, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, Repeated({100, 50}, kPixels)),
            {100, 100, 100, 50}, 0},
        {"PNG RGB", EncodePngAs(kSide, kSide, SPNG_COLOR_TYPE_TRUECOLOR, 8, Repeated({10, 20, 30}, kPixels)),
            {10, 20, 30, 255}, 0},
        {"PNG RGBA of 16 bits",
            EncodePngAs(kSide, kSide, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16,
                Repeated({0, 0xab, 0, 0x12, 0, 0x34, 0xff, 0xff}, kPixels)),
            {0xab, 0x12, 0x34, 255}, 1},
        {"JPEG grey", EncodeJpegAs(kSide, kSide, JpegChannels::Grey, Repeated({100}, kPixels)), {100, 100, 100, 255},
            3},
        {"JPEG CMYK", EncodeJpegAs(kSide, kSide, JpegChannels::Cmyk, Repeated({200, 40, 90, 255}, kPixels)),
            {200, 40, 90, 255}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Texture2D texture(1, 1);
        ASSERT_TRUE(texture.LoadImage(c.bytes));
        ASSERT_EQ(texture.pixels().size(), std::size_t{kPixels} * 4);
        // The remainder picks the channel: byte 6 is checked against rgba[2], the blue of the
        // second pixel.
        for (std::size_t i = 0; i < texture.pixels().size(); ++i)
            ASSERT_NEAR(texture.pixels()[i], c.rgba[i % 4], c.tolerance) << "byte " << i;
    }
}

TEST(TextureTest, RefusesBadAndOverLargePicturesWithoutTakingTheirMemory)
{
    const std::vector<std::uint8_t> png = EncodePng(8, 8, PatternPixels(8, 8));
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(16, 16, PatternPixels(16, 16));
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    // As RGBA, 20000 x 20000 would take 1.6 GB and 16384 x 16384 would take 1 GiB, so those cases
    // would trip the allocation check below. 4097 x 1 would take 16,388 bytes and is covered by
    // the refusal alone.
    const Case cases[] = {
        {"empty", {}},
        {"neither PNG nor JPEG", Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0})},
        {"PNG signature only", Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3})},
        {"PNG cut short", std::vector<std::uint8_t>(png.begin(), png.end() - 20)},
        {"PNG with a damaged header checksum",
            [&] {
                auto bad = png;
                // The header checksum fills bytes 29 to 32, so this flips bits inside it and
                // leaves the header's own fields intact.
                bad[30] ^= 0xff;
                return bad;
            }()},
        {"PNG declaring 20000 x 20000", WithDeclaredPngSize(png, 20000, 20000)},
        {"PNG declaring 4097 x 1", WithDeclaredPngSize(png, 4097, 1)},
        {"PNG announcing a 2 GiB data chunk", PngAnnouncingChunk(0x7fffffff, "IDAT")},
        {"PNG announcing a 2 GiB text chunk", PngAnnouncingChunk(0x80000000, "tEXt")},
        {"JPEG cut short", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
        {"JPEG declaring 16384 x 16384", WithDeclaredJpegSize(jpeg, 16384, 16384)},
        {"JPEG declaring 1 x 4097", WithDeclaredJpegSize(jpeg, 1, 4097)},
        {"JPEG with a Huffman table over 256 symbols", Bytes({0xff, 0xd8, 0xff, 0xc4, 0x01, 0xa2, 0x00, 0xff, 0xd9})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // None of the cases declares 3 x 2, so a size taken over from a refused picture would
        // show.
        Texture2D texture(3, 2);
        // Copied before the watch opens, so that the copy is not counted.
        const std::vector<std::uint8_t> before = texture.pixels();
        AllocationWatch watch;
        EXPECT_FALSE(texture.LoadImage(c.bytes));
        // The limit is 1 MiB, which leaves room for the small blocks of decoder and test while
        // still catching a buffer for one of the huge pictures.
        EXPECT_LT(watch.largest(), std::size_t{1} << 20) << "no buffer for the declared picture";
        EXPECT_EQ(texture.width(), 3);
        EXPECT_EQ(texture.height(), 2);
        EXPECT_EQ(texture.pixels(), before);
        EXPECT_EQ(texture.changeCount(), 0u);
    }
}

TEST(TextureTest, TheSizeBoundIsASetting)
{
    // Must be built before Set is called below, since it saves the settings in force at that
    // moment.
    PictureSettingsGuard guard;
    PictureSettings settings;
    settings.maximumWidth = 64;
    settings.maximumHeight = 32;
    PictureSettings::Set(settings);
    struct Case {
        int width;
        int height;
        bool loads;
    };
    // A picture exactly at both bounds loads, and one pixel more in either direction is refused,
    // so the bounds are inclusive and separate.
    constexpr Case kCases[] = {{64, 32, true}, {65, 32, false}, {64, 33, false}, {1, 1, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto pixels = PatternPixels(c.width, c.height);
        Texture2D png(1, 1);
        EXPECT_EQ(png.LoadImage(EncodePng(c.width, c.height, pixels)), c.loads);
        Texture2D jpeg(1, 1);
        EXPECT_EQ(jpeg.LoadImage(EncodeJpeg(c.width, c.height, pixels)), c.loads);
        // A refused load leaves the texture at its starting width of 1.
        EXPECT_EQ(jpeg.width(), c.loads ? c.width : 1);
    }
}

TEST(SpriteTest, PivotIsInPixelsOfItsRectangle)
{
    auto sprite = Sprite::Create(std::make_shared<Texture2D>(40, 20), {0, 0, 40, 20}, {0.5f, 0.25f});
    // 0.5 of the width 40 is 20 and 0.25 of the height 20 is 5. Unequal sides and fractions make
    // swapped axes show up.
    EXPECT_EQ(sprite->pivot(), (Vector2{20, 5}));
    EXPECT_EQ(sprite->rect().width, 40);
}

} // namespace
