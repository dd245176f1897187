#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What Quillfern knows of the game: the address-library IDs of the routines it patches and calls, and where the
// console's GetReferencedObject is cut. The plug-in, the stand-in game, the tools, the benchmarks and the tests
// all take these from here.
namespace GameFacts
{
    inline constexpr std::uint64_t kGetReferencedObjectID = 109'296;
    inline constexpr std::uint64_t kInternStringID = 198'219;
    inline constexpr std::uint64_t kFindFormByEditorIDID = 86'123;
    inline constexpr std::uint64_t kReleaseStringID = 36'754;
    inline constexpr std::uint64_t kFindFormByFormIDID = 86'125;

    struct RoutineID
    {
        std::uint64_t id;
        std::string_view name;
    };

    // Every ID the plug-in resolves: the patched routine first, then the lookup's four host routines.
    inline constexpr std::array<RoutineID, 5> kRequiredIDs{ {
        { kGetReferencedObjectID, "GetReferencedObject" },
        { kInternStringID, "InternString" },
        { kFindFormByEditorIDID, "FindFormByEditorID" },
        { kReleaseStringID, "ReleaseString" },
        { kFindFormByFormIDID, "FindFormByFormID" },
    } };

    // The cut in GetReferencedObject: the reference text is in RSI at kCutOffset, and the routine takes the form
    // from RAX again at kResumeOffset.
    inline constexpr std::size_t kCutOffset = 333;
    inline constexpr std::size_t kCutSize = 47;
    inline constexpr std::size_t kResumeOffset = kCutOffset + kCutSize;
    static_assert(kResumeOffset == 380);

    // The generated stub the cut leads to, and the absolute-jump stub the 5-byte jump goes through.
    inline constexpr std::size_t kStubSize = 39;
    inline constexpr std::size_t kJumpStubSize = 14;
}
