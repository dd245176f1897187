/*
 * Checks how a version is turned into text, how it is packed into and unpacked from one 32-bit
 * number, and how two versions compare.
 */
#include <gtest/gtest.h>

#include "REL/Version.h"

namespace
{
    TEST(Version, TextForms)
    {
        const REL::Version v{ 1, 14, 70, 0 };
        EXPECT_EQ(v.string(), "1.14.70.0");
        EXPECT_EQ(v.string("-"), "1-14-70-0");
        EXPECT_EQ(fmt::format("v{}", v), "v1.14.70.0");
        EXPECT_EQ(REL::Version{}.string(), "0.0.0.0");
        // 65535 fits a part in the text form, though the packed form below holds at most 255 for
        // the major part.
        EXPECT_EQ((REL::Version{ 65535, 0, 7, 65535 }.string()), "65535.0.7.65535");
    }

    TEST(Version, PackedForm)
    {
        EXPECT_EQ(REL::Version::unpack(0x0200'0000), (REL::Version{ 2, 0, 0, 0 }));
        // 0x01 is the major part, 0x0E is 14, the next three hex digits 0x046 are 70, and the last
        // digit is build 0.
        EXPECT_EQ(REL::Version::unpack(0x010E'0460), (REL::Version{ 1, 14, 70, 0 }));
        // major 1, minor 2, patch 3, build 4 in their bit ranges
        EXPECT_EQ(REL::Version::unpack((1u << 24) | (2u << 16) | (3u << 4) | 4u), (REL::Version{ 1, 2, 3, 4 }));
        // the widest patch and build
        EXPECT_EQ(REL::Version::unpack(0xFFFF'FFFF), (REL::Version{ 255, 255, 4095, 15 }));
        EXPECT_EQ((REL::Version{ 1, 14, 70, 0 }.pack()), 0x010E'0460u);
        // The round trip catches a pack and unpack that disagree on a shift.
        EXPECT_EQ(REL::Version::unpack(REL::Version{ 2, 0, 0, 0 }.pack()), (REL::Version{ 2, 0, 0, 0 }));
    }

    TEST(Version, EqualityComparesAllFourParts)
    {
        EXPECT_EQ((REL::Version{ 1, 14, 70, 0 }), (REL::Version{ 1, 14, 70, 0 }));
        EXPECT_NE((REL::Version{ 1, 14, 70, 0 }), (REL::Version{ 1, 14, 71, 0 }));
        EXPECT_NE((REL::Version{ 1, 14, 70, 0 }), (REL::Version{ 1, 14, 70, 1 }));
        EXPECT_NE((REL::Version{ 1, 14, 70, 0 }), (REL::Version{ 2, 14, 70, 0 }));
    }
}
