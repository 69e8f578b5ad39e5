/*
 * Generates the before and after contents of a synthetic update and writes them to disk. One
 * random generator runs through the whole update, so each file depends on the draws made for those
 * before it; adding or reordering a draw changes everything that follows. Each old file is made
 * first, and its new version is a copy that is then edited or a fresh replacement. MakeContent
 * later turns either list into a folder.
 */
#include "SeededUpdate.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

namespace PatchBench {

namespace fs = std::filesystem;

namespace {

// Names carry a subfolder such as "levels/", so the parent has to be created before the file can
// be opened.
void Write(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Raw RGBA: smooth gradients with a little noise, as a rendered atlas is.
Bytes Texture(std::mt19937& random, std::size_t size)
{
    // Rounded down to whole pixels of four bytes: a size of 10 gives 8.
    Bytes pixels(size / 4 * 4);
    const std::size_t width = 1024;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::size_t x = (i / 4) % width, y = (i / 4) / width;
        // The cast wraps the sum: at x = 1023 with noise 3, 255 + 3 becomes 2.
        pixels[i] = static_cast<std::uint8_t>(x / 4 + random() % 4);
        pixels[i + 1] = static_cast<std::uint8_t>(y / 4 + random() % 4);
        pixels[i + 2] = static_cast<std::uint8_t>((x + y) / 8);
        pixels[i + 3] = 255;
    }
    return pixels;
}

// A region of 128 x 128 pixels drawn anew.
void Redraw(std::mt19937& random, Bytes& pixels)
{
    const std::size_t width = 1024, rows = pixels.size() / 4 / width;
    // A 64 KiB texture has only 16 rows and stays as it was, so its old and new versions are
    // equal.
    if (rows < 128)
        return;
    const std::size_t top = random() % (rows - 128), left = random() % (width - 128);
    for (std::size_t y = top; y < top + 128; ++y)
        for (std::size_t x = left; x < left + 128; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(y * width + x) * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(random());
}

// JSON-like level text or Lua source, line by line.
Bytes Text(std::mt19937& random, std::size_t size, bool lua)
{
    std::string text;
    // Whole lines are added until the size is reached, so the result may run over by part of a
    // line.
    while (text.size() < size) {
        text += lua ? "local value" + std::to_string(random() % 1000) + " = compute(" +
                std::to_string(random() % 100000) + ")\n"
                    : "{\"id\":" + std::to_string(random() % 100000) + ",\"x\":" + std::to_string(random() % 4096) +
                ",\"kind\":\"wall\"},\n";
    }
    return Bytes(text.begin(), text.end());
}

// A few lines edited, one inserted.
void EditLines(std::mt19937& random, Bytes& text)
{
    // Each pass inserts a line at a random byte offset, usually splitting the line there; nothing
    // is removed, and all later bytes shift. The text must not be empty, because its size is the
    // divisor.
    for (int edit = 0; edit < 5; ++edit) {
        const std::size_t at = random() % text.size();
        const std::string line = "{\"id\":" + std::to_string(random()) + ",\"edited\":true},\n";
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), line.begin(), line.end());
    }
}

} // namespace

// Clears the folder first, so files of an earlier content that are not in `files` do not linger.
void MakeContent(const fs::path& folder, const Files& files)
{
    fs::remove_all(folder);
    for (const auto& [name, bytes] : files)
        Write(folder / name, bytes);
}

std::pair<Bytes, Bytes> RedrawnTexture(unsigned seed, std::size_t size)
{
    std::mt19937 random(seed);
    Bytes before = Texture(random, size);
    Bytes after = before;
    Redraw(random, after);
    return {std::move(before), std::move(after)};
}

double BenchScale(double fallback)
{
    const char* scaleText = std::getenv("PREUPDATE_BENCH_SCALE");
    return scaleText ? std::atof(scaleText) : fallback;
}

Update MakeSeededUpdate(double scale)
{
    std::mt19937 random(kSeed);
    Update update;
    // Sizes are drawn evenly on a logarithmic scale, so small files are common: at scale 1 about
    // half lie below 1.6 MiB, the geometric mean of 64 KiB and 40 MiB.
    const double smallest = std::log(64.0 * 1024 * scale), largest = std::log(40.0 * 1024 * 1024 * scale);
    for (int i = 0; i < kFiles; ++i) {
        const auto size = static_cast<std::size_t>(
            std::exp(smallest + (largest - smallest) * std::uniform_real_distribution<>(0, 1)(random)));
        // Of every ten files, kinds 0 to 4 are textures, 5 to 7 levels, and 8 and 9 Lua modules.
        const int kind = i % 10;
        const std::string name = kind < 5 ? "textures/atlas" + std::to_string(i) + ".rgba"
            : kind < 8                    ? "levels/level" + std::to_string(i) + ".json"
                                          : "lua/module" + std::to_string(i) + ".lua";
        // Only Lua modules are capped, at 256 KiB; a level keeps the size drawn.
        Bytes before = kind < 5 ? Texture(random, size)
                                : Text(random, std::min<std::size_t>(size, kind < 8 ? size : 256 * 1024), kind >= 8);
        Bytes after = before;
        // Picks i = 7, 47, 87, 127 and 167, which all have kind 7 and are levels.
        if (i % 40 == 7)
            after = kind < 5 ? Texture(random, size) : Text(random, after.size(), kind >= 8); // replaced wholly
        else if (kind < 5)
            Redraw(random, after);
        else
            EditLines(random, after);
        update.before.emplace_back(name, std::move(before));
        update.after.emplace_back(name, std::move(after));
    }
    // These go into `after` alone, so no old version exists to patch from.
    for (int i = 0; i < 5; ++i)
        update.after.emplace_back("levels/added" + std::to_string(i) + ".json", Text(random, 200 * 1024, false));

    return update;
}

} // namespace PatchBench
