// Branches and code of one's own the 2.0 way: the default trampoline, a trampoline of one's own near the game,
// and the branch arithmetic.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Compat.h"
#include "REL/ID.h"
#include "SFSE/Diagnostics.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "SFSE/TrampolineCode.h"
#include "SFSE/TrampolineSearch.h"

namespace
{
    // A block of stand-in code that the sandbox lists under this ID (extra-ids.csv).
    constexpr std::uint64_t kRoutineID = 4'000'000'002;

    // Returns a value that tells it apart from the generated code's 42, so the log shows which
    // code ran.
    std::uint32_t Replacement() { return 7; }

    // What a run-time assembler hands over: mov eax, 42; ret.
    struct Generator
    {
        std::array<std::uint8_t, 6> code{ 0xB8, 42, 0, 0, 0, 0xC3 };
        [[nodiscard]] const std::uint8_t* getCode() const { return code.data(); }
        [[nodiscard]] std::size_t getSize() const { return code.size(); }
    };
}

namespace Compat
{
    // Patches a routine through the default trampoline, reads the written bytes back and compares
    // them with the branch helpers' own results. Then it runs generated code from a second
    // trampoline and checks where that one was placed.
    void BranchAway()
    {
        const std::uintptr_t routine = REL::ID(kRoutineID).address();
        const auto replacement = reinterpret_cast<std::uintptr_t>(&Replacement);

        // The space has to be reserved before write_5branch, which puts its stub in the default
        // trampoline.
        SFSE::ReserveTrampoline(64);
        SFSE::Trampoline& trampoline = SFSE::DefaultTrampoline();
        // A 5-byte jump reaches only about 2 GB either way, so it leads to a nearby stub, and the
        // stub jumps on to the replacement.
        trampoline.write_5branch(routine, replacement);

        SFSE::detail::branch5_bytes written{};
        std::memcpy(written.data(), reinterpret_cast<const void*>(routine), written.size());
        // The displacement counts from the end of the 5-byte instruction: at 0x1000 with
        // displacement 0x20 the target is 0x1025.
        const std::uint64_t stub = SFSE::detail::branch5_target(routine, written);
        const auto expected = SFSE::detail::make_branch5(routine, stub);
        const auto stub_code = SFSE::detail::make_jump_stub(replacement);
        // Calls the patched routine for real, so control runs through the branch and the stub into
        // Replacement.
        const auto result = reinterpret_cast<std::uint32_t (*)()>(routine)();
        // The test of expected comes before its dereference, and the opcode test before stub is
        // read as an address, since stub means something only if a jump was written.
        if (written[0] != 0xE9 || !expected || *expected != written ||
            std::memcmp(reinterpret_cast<const void*>(stub), stub_code.data(), stub_code.size()) != 0 ||
            trampoline.get_used() == 0 || trampoline.free_size() + trampoline.get_used() != trampoline.get_capacity() ||
            !SFSE::detail::rel32_displacement(routine + 5, stub)) {
            SFSE::report_fatal("the branch is not what 2.0 wrote");
        }
        SFSE::log::info("branch at 0x{:X} leads to its stub; the routine now returns {}", routine, result);

        // Static, so the trampoline object outlives this call.
        static SFSE::Trampoline own{ "CompatTrampoline" };
        own.create(4096, reinterpret_cast<const void*>(routine));
        const Generator generator;
        auto* code = own.allocate_code(generator);
        void* spare = own.allocate(8);
        // The fill covers all 8 bytes and the code then overwrites the first 6, so the last two
        // stay 0xCC behind the ret.
        SFSE::protected_fill(spare, 0xCC, 8);
        SFSE::protected_write(spare, generator.getCode(), generator.getSize());
        const auto answer = reinterpret_cast<std::uint32_t (*)()>(code)();
        const auto spare_answer = reinterpret_cast<std::uint32_t (*)()>(spare)();

        const auto block = reinterpret_cast<std::uint64_t>(own.get_memory());
        const SFSE::detail::search_window_t window = SFSE::detail::make_search_window(routine, 0x10000);
        // The window includes its lower bound and excludes its upper one. A block on a 0x10000
        // boundary is left alone by round_up, and one byte past it rounds back down to it.
        if (answer != 42 || spare_answer != 42 || block < window.lower || block >= window.upper ||
            SFSE::detail::round_up(block, 0x10000) != block || SFSE::detail::round_down(block + 1, 0x10000) != block ||
            SFSE::detail::kBranchReach != 0x8000'0000) {
            SFSE::report_fatal("the own trampoline is not where 2.0 put it");
        }
        SFSE::log::info("own code in the trampoline returns {}; {} => {}B / {}B", answer, own.get_name(),
            own.get_used(), own.get_capacity());
    }
}
