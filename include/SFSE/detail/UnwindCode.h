#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The x64 unwind data the framework writes for code it places outside any image, computed without touching
// memory. Layouts as the system reads them: UNWIND_INFO (version 1) and RUNTIME_FUNCTION, all addresses as
// 32-bit offsets from one base.
namespace SFSE::detail
{
    inline constexpr std::uint8_t kUnwindVersion = 1;
    inline constexpr std::uint8_t kUnwindFlagExceptionHandler = 0x1;
    inline constexpr std::uint8_t kUnwindFlagTerminationHandler = 0x2;
    inline constexpr std::uint8_t kUnwindFlagChainInfo = 0x4;
    inline constexpr std::uint8_t kUnwindOpAllocSmall = 2;  // sub rsp, 8 .. 128 in steps of 8

#pragma pack(push, 1)
    struct runtime_function_t
    {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t unwindData;
    };
#pragma pack(pop)
    static_assert(sizeof(runtime_function_t) == 12);

    // Unwind data for code that runs inside another routine's frame: its own prologue, which ends at
    // a_prologSize after subtracting a_stackAlloc from RSP (0: none), then, chained, the frame of the routine
    // whose unwind data lies at a_chain.unwindData. Nothing when a_stackAlloc is not a multiple of 8 in 8..128.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> make_chained_unwind_info(std::uint8_t a_prologSize,
        std::uint32_t a_stackAlloc, const runtime_function_t& a_chain);

    // The length of the UNWIND_INFO that starts a_info up to its codes' end (header and codes, the count
    // rounded up to even): what follows is a handler or a chained entry. Nothing for a version this does not
    // know or a span too short.
    [[nodiscard]] std::optional<std::size_t> unwind_info_codes_end(std::span<const std::uint8_t> a_info) noexcept;
}
