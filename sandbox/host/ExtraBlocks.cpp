/*
 * Turns a text file of IDs and sizes into small routines inside the running executable's image. A
 * vector of blocks goes through three steps: read_extra_ids parses and checks the lines,
 * find_extra_id_clash compares the IDs with an existing table, and lay_out_extra_blocks writes the
 * code and fills in each offset. The layout does not check sizes or IDs again, so it depends on
 * the steps before it. Each step returns a one-line reason on failure and nothing on success. A
 * successful layout leaves a copy in g_blocks, from which the console's description is made.
 */
#include "ExtraBlocks.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <windows.h>

#include "GameFacts.h"
#include "Output.h"
#include "Parse.h"
#include "PatchView.h"

// The room ExtraCode.S reserves in the image.
extern "C" std::uint8_t sandbox_extra_code[];
extern "C" std::uint8_t sandbox_extra_code_end[];

namespace sandbox
{
    namespace
    {
        constexpr std::size_t kAlignment = 16;                     // where a compiler starts a routine
        // Three bytes, so even the smallest block of 5 holds it with two bytes of padding behind.
        constexpr std::uint8_t kRoutine[] = { 0x31, 0xC0, 0xC3 };  // xor eax, eax; ret
        // sub rsp, 0x28; call callee; add rsp, 0x28; ret; int3 x2; callee: lea eax, [rcx + 1]; ret
        constexpr std::uint8_t kCallingRoutine[] = { 0x48, 0x83, 0xEC, 0x28, 0xE8, 0x07, 0x00, 0x00, 0x00, 0x48, 0x83,
            0xC4, 0x28, 0xC3, 0xCC, 0xCC, 0x8D, 0x41, 0x01, 0xC3 };
        // read_extra_ids uses this constant as the lower bound for call blocks, which is what
        // keeps the copy in lay_out_extra_blocks inside its block. A longer routine needs a larger
        // constant.
        static_assert(sizeof(kCallingRoutine) == kExtraCallBlockMinSize);
        constexpr std::uint8_t kPadding = 0xCC;  // int3

        // Stays empty until a layout has succeeded.
        std::vector<ExtraBlock> g_blocks;

        std::uintptr_t image_base() { return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)); }

        std::size_t room_size() { return static_cast<std::size_t>(sandbox_extra_code_end - sandbox_extra_code); }
    }

    // Blocks are appended to a_blocks, and those from lines before a faulty one remain there, so
    // the vector is of use only when nothing is returned.
    std::optional<std::string> read_extra_ids(const std::filesystem::path& a_file, std::vector<ExtraBlock>& a_blocks)
    {
        const auto name = to_utf8(a_file.c_str());
        std::ifstream file(a_file, std::ios::binary);
        if (!file) {
            return "--extra-ids: cannot read " + name + " (" + describe_error(::GetLastError()) + ")";
        }
        std::string text;
        unsigned number = 0;
        while (std::getline(file, text)) {
            // Counts skipped lines as well, so the number agrees with what an editor shows.
            ++number;
            // The file is opened in binary mode, so a line ending in CR LF still carries its CR
            // here.
            if (!text.empty() && text.back() == '\r') {
                text.pop_back();
            }
            const auto line = trim(text);
            if (line.empty() || line.front() == '#') {
                continue;
            }
            const auto where = fmt::format("--extra-ids {}, line {}", name, number);
            const auto comma = line.find(',');
            // For "12,32,call" comma is 2 and second is 5, so the size is the 5 - 2 - 1 = 2
            // characters from position 3: "32". Without a third field second is npos, the count
            // becomes huge and substr stops at the end of the line.
            const auto second = comma == std::string_view::npos ? std::string_view::npos : line.find(',', comma + 1);
            const auto id = comma == std::string_view::npos ? std::nullopt
                                                            : parse_decimal<std::uint64_t>(trim(line.substr(0, comma)));
            const auto size = comma == std::string_view::npos
                                  ? std::nullopt
                                  : parse_decimal<std::uint32_t>(trim(line.substr(comma + 1, second - comma - 1)));
            if (!id || !size) {
                return fmt::format("{}: \"{}\" is not \"id,size\" (two decimal numbers)", where, line);
            }
            auto kind = ExtraKind::returns_zero;
            if (second != std::string_view::npos) {
                if (trim(line.substr(second + 1)) != "call") {
                    return fmt::format("{}: \"{}\" names no kind of block: the third field is call, for a routine "
                                       "with a call site, or left out",
                        where, trim(line.substr(second + 1)));
                }
                kind = ExtraKind::call;
            }
            if (*id == 0) {
                return where + ": ID 0 names nothing in an address library";
            }
            // The lower bound depends on the kind, so the third field has to be read first: "7,10"
            // passes, while "7,10,call" is refused because 10 is below 20.
            const auto least = kind == ExtraKind::call ? kExtraCallBlockMinSize : kExtraBlockMinSize;
            if (*size < least || *size > kExtraBlockMaxSize) {
                return fmt::format("{}: size {} is outside {} to {} bytes{}", where, *size, least, kExtraBlockMaxSize,
                    kind == ExtraKind::call ? " for a call block" : "");
            }
            // Also finds IDs that were in a_blocks before this call. The stored line number lets
            // the message point at the first mention.
            const auto same = std::find_if(a_blocks.begin(), a_blocks.end(),
                [&](const auto& b) { return b.id == *id; });
            if (same != a_blocks.end()) {
                return fmt::format("{}: ID {} is listed twice (first on line {})", where, *id, same->line);
            }
            a_blocks.push_back(ExtraBlock{ *id, *size, number, 0, kind });
        }
        return std::nullopt;
    }

    std::optional<std::string> find_extra_id_clash(const std::vector<ExtraBlock>& a_blocks,
        const std::vector<REL::database::id_offset>& a_table)
    {
        const auto& routines = GameFacts::kRequiredIDs;
        std::uint64_t highestFiller = 0;
        std::size_t fillers = 0;
        for (const auto& entry : a_table) {
            // An entry whose ID is not among the required routines counts as filler. With entries
            // 5, 10 and 900, of which 5 is required, there are 2 fillers and the highest is 900,
            // so the message below advises an ID above 900.
            if (std::none_of(routines.begin(), routines.end(), [&](const auto& r) { return r.id == entry.id; })) {
                highestFiller = std::max(highestFiller, entry.id);
                ++fillers;
            }
        }
        for (const auto& block : a_blocks) {
            // Checked before the table, so that an ID found in both places is reported with the
            // routine's name rather than as filler.
            const auto routine = std::find_if(routines.begin(), routines.end(),
                [&](const auto& r) { return r.id == block.id; });
            if (routine != routines.end()) {
                return fmt::format("--extra-ids, line {}: ID {} is the stand-in game's own {}; take an ID the game "
                                   "does not have",
                    block.line, block.id, routine->name);
            }
            if (std::any_of(a_table.begin(), a_table.end(), [&](const auto& e) { return e.id == block.id; })) {
                return fmt::format("--extra-ids, line {}: ID {} is already in the stand-in game's address library, "
                                   "one of its {} filler entries; take an ID above {}",
                    block.line, block.id, fillers, highestFiller);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> lay_out_extra_blocks(std::vector<ExtraBlock>& a_blocks)
    {
        std::size_t needed = 0;
        for (const auto& block : a_blocks) {
            // Rounds up to the next multiple of 16: size 5 gives 20 / 16 * 16 = 16, and size 20
            // gives 35 / 16 * 16 = 32. The writing loop must advance by the same formula, or the
            // check against the room would no longer cover what is written.
            needed += (block.size + kAlignment - 1) / kAlignment * kAlignment;
        }
        const auto room = room_size();
        // Tested before the first write, so blocks that do not fit leave the room and their
        // offsets as they were.
        if (needed > room) {
            return fmt::format("--extra-ids: the blocks take {} bytes, more than the {} the stand-in game has room "
                               "for",
                needed, room);
        }
        std::size_t at = 0;
        for (auto& block : a_blocks) {
            auto* code = sandbox_extra_code + at;
            // Needs the room to be writable, which ends with the VirtualProtect below; laying out
            // blocks a second time would need the protection lifted first. Padding the whole block
            // before copying the routine makes execution that runs past the code stop at a
            // breakpoint.
            std::memset(code, kPadding, block.size);
            if (block.kind == ExtraKind::call) {
                std::memcpy(code, kCallingRoutine, sizeof(kCallingRoutine));
            } else {
                std::memcpy(code, kRoutine, sizeof(kRoutine));
            }
            // Kept relative to the image base; describe_extra_blocks adds the base again to find
            // the code.
            block.offset = reinterpret_cast<std::uintptr_t>(code) - image_base();
            at += (block.size + kAlignment - 1) / kAlignment * kAlignment;
        }
        // Code as the game ships it: a plug-in must lift the protection to write, as it must in the game.
        DWORD old = 0;
        if (!::VirtualProtect(sandbox_extra_code, room, PAGE_EXECUTE_READ, &old)) {
            return "--extra-ids: the stand-in code cannot be made execute-read (" + describe_error(::GetLastError()) +
                   ")";
        }
        ::FlushInstructionCache(::GetCurrentProcess(), sandbox_extra_code, room);
        // Copied last, so the kept blocks have their offsets and their code is already executable.
        g_blocks = a_blocks;
        return std::nullopt;
    }

    const std::vector<ExtraBlock>& extra_blocks() { return g_blocks; }

    std::vector<std::string> describe_extra_blocks()
    {
        std::vector<std::string> lines;
        for (const auto& block : g_blocks) {
            // Reads the live code rather than a saved copy, so whatever a plug-in has written over
            // a block shows up in the line.
            const auto* code = reinterpret_cast<const std::uint8_t*>(image_base() + block.offset);
            lines.push_back(fmt::format("patch: extra ID {} at 0x{:X}, {} bytes: {}", block.id,
                reinterpret_cast<std::uintptr_t>(code), block.size, make_hex(code, block.size)));
        }
        return lines;
    }
}
