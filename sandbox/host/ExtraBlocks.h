#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addresslib/Writer.h"

// Stand-in code for IDs the stand-in game does not have, so other plug-ins' relocations resolve and their
// branch and call writes land in real code: each ID of an "id,size" file gets its own block of that size in
// the game's image, a routine that returns 0 (31 C0 C3) padded with int3, listed in the address library. An
// "id,size,call" line gets a routine with a call site to hook instead: it calls a routine of its own with a
// call rel32 at byte 4 and returns what that returned, its first argument + 1.
namespace sandbox
{
    enum class ExtraKind
    {
        returns_zero,  // 31 C0 C3
        call,          // 48 83 EC 28, E8 rel32 (the callee at byte 16), 48 83 C4 28, C3; callee 8D 41 01 C3
    };

    struct ExtraBlock
    {
        std::uint64_t id{ 0 };
        std::uint32_t size{ 0 };
        unsigned line{ 0 };         // where the file names it
        std::uint64_t offset{ 0 };  // from the image base, once laid out
        ExtraKind kind{ ExtraKind::returns_zero };
    };

    inline constexpr std::uint32_t kExtraBlockMinSize = 5;       // the routine and room for a 5-byte branch
    inline constexpr std::uint32_t kExtraCallBlockMinSize = 20;  // the caller and its callee
    inline constexpr std::uint32_t kExtraBlockMaxSize = 65'536;

    // Reads a_file: one "id,size" or "id,size,call" per line (decimal, blanks around each allowed), empty lines
    // and lines beginning with # skipped. The one-line reason when it cannot be read or a line is wrong.
    [[nodiscard]] std::optional<std::string> read_extra_ids(const std::filesystem::path& a_file,
        std::vector<ExtraBlock>& a_blocks);

    // Why a_blocks cannot join a_table (the stand-in game's own entries): an ID it already lists. Empty when
    // they can.
    [[nodiscard]] std::optional<std::string> find_extra_id_clash(const std::vector<ExtraBlock>& a_blocks,
        const std::vector<REL::database::id_offset>& a_table);

    // Writes each block's routine into the game's room for them and gives it its offset; the room becomes
    // execute-read afterwards. The reason when they do not fit.
    [[nodiscard]] std::optional<std::string> lay_out_extra_blocks(std::vector<ExtraBlock>& a_blocks);

    // The blocks laid out in this run, for the console's patch command.
    [[nodiscard]] const std::vector<ExtraBlock>& extra_blocks();

    // "patch: extra ID N at 0x..., S bytes: 31 C0 C3 CC ...", one line per block, its bytes as they are now.
    [[nodiscard]] std::vector<std::string> describe_extra_blocks();
}
