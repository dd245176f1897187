#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "GetReferencedObjectPatch.h"
#include "GetReferencedObjectStub.h"

namespace
{
    using namespace Hooks::hkGetReferencedObject;

    struct AddressPair
    {
        std::uint64_t lookup;
        std::uint64_t resume;
    };

    const std::vector<AddressPair> kPairs{
        { 0x0000'7FF6'1234'5678, 0x0000'7FF6'89AB'CDEF },
        { 0, 0 },
        { 0xFFFF'FFFF'FFFF'FFFF, 0x0102'0304'0506'0708 },
        { 0x0000'0001'4000'117C, 0x0000'0001'4000'1000 },
    };

    std::array<std::uint8_t, 8> little_endian(std::uint64_t a_value)
    {
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<std::uint8_t>(a_value >> (8 * i));
        }
        return bytes;
    }

    TEST(GetReferencedObjectStub, BytesFollowTheListing)
    {
        const std::array<std::uint8_t, 23> code{ 0x48, 0x89, 0xF1, 0x48, 0x83, 0xEC, 0x20, 0xFF, 0x15, 0x0A, 0x00, 0x00,
            0x00, 0x48, 0x83, 0xC4, 0x20, 0xFF, 0x25, 0x08, 0x00, 0x00, 0x00 };
        for (const auto& pair : kPairs) {
            const auto bytes = make_stub_bytes(pair.lookup, pair.resume);
            std::vector<std::uint8_t> expected(code.begin(), code.end());
            const auto lookup = little_endian(pair.lookup);
            const auto resume = little_endian(pair.resume);
            expected.insert(expected.end(), lookup.begin(), lookup.end());
            expected.insert(expected.end(), resume.begin(), resume.end());
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected) << std::hex << pair.lookup;
        }
    }

    TEST(GetReferencedObjectPatch, AssemblesTheSameBytes)
    {
        for (const auto& pair : kPairs) {
            const GetReferencedObjectPatch patch(pair.lookup, pair.resume);
            ASSERT_EQ(patch.getSize(), kStubSize);
            const auto expected = make_stub_bytes(pair.lookup, pair.resume);
            EXPECT_EQ(std::memcmp(patch.getCode(), expected.data(), kStubSize), 0) << std::hex << pair.lookup;
        }
    }
}
