/*
 * Checks the binary form of a module's interface: its name, its function names and a fingerprint
 * over both. WriteMetadataImage produces the bytes and ReadMetadataImage returns either an image
 * or a problem, which is Malformed for broken or foreign bytes and Unsupported for another version
 * or a set flag. Most damage cases change one thing in a valid image, so they depend on exact byte
 * offsets.
 */
#include "engine/code/MetadataImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace EngineHost::Code;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The offsets used below follow from these names: the module name fills bytes 10 to 17, the
// function count starts at 18, and the first function name fills 22 to 25. Changing a name here
// means recomputing them.
const MetadataImage kGeometry{"Geometry", {"area", "perimeter", "scale"}};

TEST(MetadataImageTest, WrittenImageReadsBackWithItsNamesInOrder)
{
    const Bytes bytes = WriteMetadataImage(kGeometry);
    const MetadataImageReading reading = ReadMetadataImage(bytes);
    ASSERT_TRUE(reading.image);
    EXPECT_EQ(reading.image->moduleName, "Geometry");
    EXPECT_EQ(reading.image->functionNames, kGeometry.functionNames);

    // The documented layout, byte for byte at the start: magic, version 1, flags 0, name.
    const Bytes head = {
        'T', 'N', 'M', 'I', 1, 0, 0, 0, 8, 0, 'G', 'e', 'o', 'm', 'e', 't', 'r', 'y', 3, 0, 4, 0, 'a', 'r', 'e', 'a'};
    // std::equal takes its length from head alone and would read past the end of a shorter image,
    // so the size is asserted first.
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    // After the 26 bytes of head come "perimeter" and "scale", each behind a two-byte length, and
    // an eight-byte fingerprint: 26 + 11 + 7 + 8 = 52.
    EXPECT_EQ(bytes.size(), head.size() + 2 + 9 + 2 + 5 + 8);
}

TEST(MetadataImageTest, FingerprintIgnoresOrderButNotNames)
{
    EXPECT_EQ(InterfaceFingerprint("M", {"a", "b"}), InterfaceFingerprint("M", {"b", "a"}));
    EXPECT_NE(InterfaceFingerprint("M", {"a", "b"}), InterfaceFingerprint("M", {"a", "c"}));
    // Name boundaries count. Joined together, both lists here read "ab", and both sides of the
    // next line read "Mab", yet the fingerprints must differ.
    EXPECT_NE(InterfaceFingerprint("M", {"ab"}), InterfaceFingerprint("M", {"a", "b"}));
    EXPECT_NE(InterfaceFingerprint("Ma", {"b"}), InterfaceFingerprint("M", {"ab"}));
}

TEST(MetadataImageTest, DamagedOrForeignBytesAreNotImages)
{
    const Bytes good = WriteMetadataImage(kGeometry);
    // make builds the bytes when its case runs, and the cases that alter the valid image work on a
    // copy, so no damage carries over to the next case.
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        MetadataImageProblem problem;
    };
    const Case cases[] = {
        {"empty", [] { return Bytes{}; }, MetadataImageProblem::Malformed},
        {"only the magic",
            [] {
                return Bytes{'T', 'N', 'M', 'I'};
            },
            MetadataImageProblem::Malformed},
        {"wrong magic",
            [&] {
                Bytes b = good;
                b[0] = 'X';
                return b;
            },
            MetadataImageProblem::Malformed},
        {"a Lua binary chunk",
            [] {
                return Bytes{0x1b, 'L', 'u', 'a', 0x54, 0, 0, 0, 0, 0};
            },
            MetadataImageProblem::Malformed},
        {"truncated fingerprint", [&] { return Bytes(good.begin(), good.end() - 1); }, MetadataImageProblem::Malformed},
        {"truncated in a name", [&] { return Bytes(good.begin(), good.begin() + 14); },
            MetadataImageProblem::Malformed},
        {"trailing byte",
            [&] {
                Bytes b = good;
                b.push_back(0);
                return b;
            },
            MetadataImageProblem::Malformed},
        {"fingerprint altered",
            [&] {
                Bytes b = good;
                // Flipping one bit guarantees a different value, whatever the fingerprint of these
                // names happens to be.
                b.back() ^= 1;
                return b;
            },
            MetadataImageProblem::Malformed},
        {"function renamed without a new fingerprint",
            [&] {
                Bytes b = good;
                // Turns "area" into "Area". The structure stays valid, so the mismatch with the
                // stored fingerprint is what gives it away.
                b[22] = 'A';
                return b;
            },
            MetadataImageProblem::Malformed},
        {"count larger than the names",
            [&] {
                Bytes b = good;
                // With a count of 9 but three names present, a reader that trusts the count would
                // take fingerprint bytes for the next name's length.
                b[18] = 9;
                return b;
            },
            MetadataImageProblem::Malformed},
        {"empty module name",
            [] {
                Bytes b = {'T', 'N', 'M', 'I', 1, 0, 0, 0, 0, 0, 0, 0};
                // Name length and count are both zero; the eight added bytes take the
                // fingerprint's place, so the image is not simply too short.
                b.resize(b.size() + 8);
                return b;
            },
            MetadataImageProblem::Malformed},
        {"version 2",
            [&] {
                Bytes b = good;
                b[4] = 2;
                return b;
            },
            MetadataImageProblem::Unsupported},
        {"version 2 with nothing after the header",
            [] {
                // The version has to be judged before the body is read, otherwise these eight
                // bytes would count as truncated and give Malformed.
                return Bytes{'T', 'N', 'M', 'I', 2, 0, 0, 0};
            },
            MetadataImageProblem::Unsupported},
        {"a flag set",
            [&] {
                Bytes b = good;
                b[6] = 1;
                return b;
            },
            MetadataImageProblem::Unsupported},
    };
    for (const Case& c : cases) {
        const MetadataImageReading reading = ReadMetadataImage(c.make());
        EXPECT_FALSE(reading.image) << c.what;
        EXPECT_EQ(reading.problem, c.problem) << c.what;
    }
}

TEST(MetadataImageTest, DuplicatedFunctionNameIsRefusedOnBothSides)
{
    // The writer throws for a repeated function name, an empty module name and an empty function
    // name, so such images never come from it.
    EXPECT_THROW(WriteMetadataImage(MetadataImage{"M", {"f", "f"}}), std::invalid_argument);
    EXPECT_THROW(WriteMetadataImage(MetadataImage{"", {"f"}}), std::invalid_argument);
    EXPECT_THROW(WriteMetadataImage(MetadataImage{"M", {""}}), std::invalid_argument);

    // Hand-made image listing "f" twice with a consistent fingerprint.
    Bytes bytes = {'T', 'N', 'M', 'I', 1, 0, 0, 0, 1, 0, 'M', 2, 0, 1, 0, 'f', 1, 0, 'f'};
    const std::uint64_t fingerprint = InterfaceFingerprint("M", {"f", "f"});
    // The fingerprint is stored with its lowest byte first. Since it matches the names, the
    // repeated "f" is the one thing left for the reader to refuse.
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(fingerprint >> (8 * i)));
    EXPECT_FALSE(ReadMetadataImage(bytes).image);
}

TEST(MetadataImageTest, ImageOfANativeModuleListsItsFunctions)
{
    // Null function pointers are enough, because the image holds names and no code.
    const NativeModule module{"Tiny", {{"one", nullptr}, {"two", nullptr}}};
    const auto reading = ReadMetadataImage(WriteMetadataImage(module));
    ASSERT_TRUE(reading.image);
    EXPECT_EQ(reading.image->functionNames, (std::vector<std::string>{"one", "two"}));
}

} // namespace
