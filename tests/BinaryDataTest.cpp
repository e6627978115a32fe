/*
 * Checks the embedded PNG images driven by the resources table. The header bytes must describe a
 * non-interlaced 8-bit RGBA image of the listed size, and the decoded image must agree. The skin
 * must be fully opaque. Each filmstrip splits into 128-pixel frames with transparent corners, an
 * opaque centre and no two consecutive frames identical. The skin must stay first in the table,
 * since one test reads resources[0] and the filmstrip test starts at index 1.
 */
#include <BinaryData.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace
{
// For filmstrips, height is frames × 128: 128 frames make 16384 pixels, and 3 make 384.
struct Resource
{
    const char* name;
    const char* data;
    int size;
    int width;
    int height;
    int frames; // 0 for the skin
};

const Resource resources[] = {
    { "Vantor_skin_png", BinaryData::Vantor_skin_png, BinaryData::Vantor_skin_pngSize, 960, 639, 0 },
    { "Knob_LimiterGain_yellow_128f_png", BinaryData::Knob_LimiterGain_yellow_128f_png,
      BinaryData::Knob_LimiterGain_yellow_128f_pngSize, 128, 16384, 128 },
    { "Knob_LowThreshold_Red_128f_png", BinaryData::Knob_LowThreshold_Red_128f_png,
      BinaryData::Knob_LowThreshold_Red_128f_pngSize, 128, 16384, 128 },
    { "knob_gain_red_128f_png", BinaryData::knob_gain_red_128f_png,
      BinaryData::knob_gain_red_128f_pngSize, 128, 16384, 128 },
    { "knob_attack_blue_128f_png", BinaryData::knob_attack_blue_128f_png,
      BinaryData::knob_attack_blue_128f_pngSize, 128, 16384, 128 },
    { "knob_release_pink_128f_png", BinaryData::knob_release_pink_128f_png,
      BinaryData::knob_release_pink_128f_pngSize, 128, 16384, 128 },
    { "knob_ceiling_green_3f_png", BinaryData::knob_ceiling_green_3f_png,
      BinaryData::knob_ceiling_green_3f_pngSize, 128, 384, 3 },
};

// PNG stores its integers big-endian, most significant byte first.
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

TEST(BinaryData, EveryImageIsANonInterlacedRgbaPngOfItsTableSize)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE(r.name);
        // 33 bytes cover the 8-byte signature plus a complete IHDR chunk (4 length, 4 type, 13
        // data, 4 CRC), so every offset read below lies inside the data.
        ASSERT_GT(r.size, 33);
        ASSERT_EQ(std::memcmp(r.data, "\x89PNG\r\n\x1a\n", 8), 0);
        // IHDR must be the first chunk, at offset 12 after the signature and its length field.
        // Width and height follow at 16 and 20, then bit depth, colour type, compression, filter
        // and interlace at 24 to 28.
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
    // Every pixel is counted rather than stopping at the first, so a failure reports how many are
    // translucent.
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
            // Two opposite corners of each 128 × 128 frame must be transparent and its centre (64,
            // 64) opaque.
            EXPECT_EQ(strip.getPixelAt(0, top).getAlpha(), 0);
            EXPECT_EQ(strip.getPixelAt(127, top + 127).getAlpha(), 0);
            EXPECT_EQ(strip.getPixelAt(64, top + 64).getAlpha(), 255);

            if (frame + 1 < r.frames)
            {
                bool differs = false;
                // The scan stops at the first pixel that differs between this frame and the next.
                for (int y = 0; y < 128 && ! differs; ++y)
                    for (int x = 0; x < 128 && ! differs; ++x)
                        differs = strip.getPixelAt(x, top + y) != strip.getPixelAt(x, top + 128 + y);
                EXPECT_TRUE(differs) << "frames " << frame << " and " << frame + 1 << " are identical";
            }
        }
    }
}
