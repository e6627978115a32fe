#include <BinaryData.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace
{
struct Resource
{
    const char* name;
    const char* originalFilename;
    const char* data;
    int size;
    int width;
    int height;
    int frames; // 0 for the skin
};

const Resource resources[] = {
    { "Vantor_skin_png", "Vantor_skin.png", BinaryData::Vantor_skin_png, BinaryData::Vantor_skin_pngSize, 960, 639, 0 },
    { "Knob_LimiterGain_yellow_128f_png", "Knob_LimiterGain_yellow_128f.png", BinaryData::Knob_LimiterGain_yellow_128f_png,
      BinaryData::Knob_LimiterGain_yellow_128f_pngSize, 128, 16384, 128 },
    { "Knob_LowThreshold_Red_128f_png", "Knob_LowThreshold_Red_128f.png", BinaryData::Knob_LowThreshold_Red_128f_png,
      BinaryData::Knob_LowThreshold_Red_128f_pngSize, 128, 16384, 128 },
    { "knob_gain_red_128f_png", "knob_gain_red_128f.png", BinaryData::knob_gain_red_128f_png,
      BinaryData::knob_gain_red_128f_pngSize, 128, 16384, 128 },
    { "knob_attack_blue_128f_png", "knob_attack_blue_128f.png", BinaryData::knob_attack_blue_128f_png,
      BinaryData::knob_attack_blue_128f_pngSize, 128, 16384, 128 },
    { "knob_release_pink_128f_png", "knob_release_pink_128f.png", BinaryData::knob_release_pink_128f_png,
      BinaryData::knob_release_pink_128f_pngSize, 128, 16384, 128 },
    { "knob_ceiling_green_3f_png", "knob_ceiling_green_3f.png", BinaryData::knob_ceiling_green_3f_png,
      BinaryData::knob_ceiling_green_3f_pngSize, 128, 384, 3 },
};

// The lookup's hash: 31 * hash + byte over the name, each byte a signed char
// widened to 32 bits, modulo 2^32.
std::uint32_t nameHash(const char* name)
{
    std::uint32_t hash = 0;
    for (; *name != 0; ++name)
        hash = 31u * hash + (std::uint32_t) (std::int32_t) (signed char) *name;
    return hash;
}

std::uint32_t bigEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t) b[0] << 24 | (std::uint32_t) b[1] << 16 | (std::uint32_t) b[2] << 8 | b[3];
}

juce::Image decode(const Resource& r)
{
    return juce::ImageFileFormat::loadFrom(r.data, (size_t) r.size);
}
} // namespace

TEST(BinaryData, ListsNamesAndFileNamesInTableOrder)
{
    ASSERT_EQ(BinaryData::namedResourceListSize, 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_STREQ(BinaryData::namedResourceList[i], resources[i].name);
        EXPECT_STREQ(BinaryData::originalFilenames[i], resources[i].originalFilename);
    }
}

TEST(BinaryData, GetNamedResourceReturnsEachResourceWithItsSize)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE(r.name);
        int size = -1;
        EXPECT_EQ(BinaryData::getNamedResource(r.name, size), r.data);
        EXPECT_EQ(size, r.size);
        // One zero byte follows the data without being counted.
        EXPECT_EQ(r.data[r.size], 0);
    }
}

TEST(BinaryData, GetNamedResourceGivesNullAndZeroForNamesOfNoResource)
{
    for (const char* name : { (const char*) nullptr, "", "Vantor_skin.png", "vantor_skin_png", "knob_ceiling" })
    {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        int size = 123;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

TEST(BinaryData, GetNamedResourceDecidesByTheHashAlone)
{
    // Raising one byte by 1 and lowering the next by 31 keeps 31 * h + b.
    const char* twin = "WBntor_skin_png";
    ASSERT_EQ(nameHash(twin), nameHash("Vantor_skin_png"));

    int size = 0;
    EXPECT_EQ(BinaryData::getNamedResource(twin, size), BinaryData::Vantor_skin_png);
    EXPECT_EQ(size, BinaryData::Vantor_skin_pngSize);

    // The hashes of the seven names are distinct, so each name finds its own
    // resource (checked above) and nothing else does by accident.
    for (int i = 0; i < 7; ++i)
        for (int j = i + 1; j < 7; ++j)
            EXPECT_NE(nameHash(resources[i].name), nameHash(resources[j].name));
}

TEST(BinaryData, OriginalFilenameNeedsTheExactResourceName)
{
    for (const auto& r : resources)
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(r.name), r.originalFilename);

    for (const char* name : { "Vantor_skin.png", "WBntor_skin_png", "", "Vantor_skin_pn" })
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(name), nullptr);
    }
}

TEST(BinaryData, EveryImageIsANonInterlacedRgbaPngOfItsTableSize)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE(r.name);
        ASSERT_GT(r.size, 33);
        ASSERT_EQ(std::memcmp(r.data, "\x89PNG\r\n\x1a\n", 8), 0);
        ASSERT_EQ(std::memcmp(r.data + 12, "IHDR", 4), 0);
        EXPECT_EQ(bigEndian32(r.data + 16), (std::uint32_t) r.width);
        EXPECT_EQ(bigEndian32(r.data + 20), (std::uint32_t) r.height);
        EXPECT_EQ(r.data[24], 8);  // bits per channel
        EXPECT_EQ(r.data[25], 6);  // colour type: RGBA
        EXPECT_EQ(r.data[28], 0);  // not interlaced

        const auto image = decode(r);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), r.width);
        EXPECT_EQ(image.getHeight(), r.height);
        if (r.frames > 0)
        {
            EXPECT_EQ(image.getHeight(), r.frames * 128);
        }
    }
}

TEST(BinaryData, SkinIsOpaqueEverywhere)
{
    const auto skin = decode(resources[0]);
    ASSERT_TRUE(skin.isValid());
    int translucent = 0;
    for (int y = 0; y < skin.getHeight(); ++y)
        for (int x = 0; x < skin.getWidth(); ++x)
            translucent += skin.getPixelAt(x, y).getAlpha() != 255 ? 1 : 0;
    EXPECT_EQ(translucent, 0);
}

// Each frame is a knob on a transparent ground, and consecutive frames differ:
// the knob moves (and the large knobs' lettering changes) with the value.
TEST(BinaryData, FilmstripFramesShowAMovingKnobOnATransparentGround)
{
    for (size_t i = 1; i < std::size(resources); ++i)
    {
        const auto& r = resources[i];
        SCOPED_TRACE(r.name);
        const auto strip = decode(r);
        ASSERT_TRUE(strip.isValid());

        for (int frame = 0; frame < r.frames; ++frame)
        {
            const int top = frame * 128;
            EXPECT_EQ(strip.getPixelAt(0, top).getAlpha(), 0);
            EXPECT_EQ(strip.getPixelAt(127, top + 127).getAlpha(), 0);
            EXPECT_EQ(strip.getPixelAt(64, top + 64).getAlpha(), 255);

            if (frame + 1 < r.frames)
            {
                bool differs = false;
                for (int y = 0; y < 128 && ! differs; ++y)
                    for (int x = 0; x < 128 && ! differs; ++x)
                        differs = strip.getPixelAt(x, top + y) != strip.getPixelAt(x, top + 128 + y);
                EXPECT_TRUE(differs) << "frames " << frame << " and " << frame + 1 << " are identical";
            }
        }
    }
}
