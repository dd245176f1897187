/*
 * Builds and measures x64 UNWIND_INFO blocks as plain bytes. One function writes a block that ends
 * in a chained function entry, the other finds where the codes of an existing block end, which is
 * where such an entry would start.
 */
#include "SFSE/detail/UnwindCode.h"

#include <cstring>

namespace SFSE::detail
{
    std::optional<std::vector<std::uint8_t>> make_chained_unwind_info(std::uint8_t a_prologSize,
        std::uint32_t a_stackAlloc, const runtime_function_t& a_chain)
    {
        std::vector<std::uint8_t> info{
            static_cast<std::uint8_t>(kUnwindVersion | (kUnwindFlagChainInfo << 3)), a_prologSize,
            0,  // count of codes
            0,  // no frame register
        };
        if (a_stackAlloc != 0) {
            // Only multiples of 8 from 8 to 128 fit the small form, whose four-bit field holds
            // size / 8 - 1: 40 bytes give 4.
            if (a_stackAlloc % 8 != 0 || a_stackAlloc > 128) {
                return std::nullopt;
            }
            // One code, at the end of the instruction it undoes; the code array is padded to an even count.
            const auto opInfo = static_cast<std::uint8_t>((a_stackAlloc - 8) / 8);
            // The count is 1 although two slots follow, as the padding slot is not counted.
            info[2] = 1;
            info.insert(info.end(),
                { a_prologSize, static_cast<std::uint8_t>(kUnwindOpAllocSmall | (opInfo << 4)), 0, 0 });
        }
        // The chained entry comes last, so a caller can overwrite it in place once the real
        // addresses are known.
        std::uint8_t chain[sizeof(runtime_function_t)];
        std::memcpy(chain, &a_chain, sizeof(chain));
        info.insert(info.end(), std::begin(chain), std::end(chain));
        return info;
    }

    std::optional<std::size_t> unwind_info_codes_end(std::span<const std::uint8_t> a_info) noexcept
    {
        if (a_info.size() < 4) {
            return std::nullopt;
        }
        const auto version = a_info[0] & 0x7;
        if (version != 1 && version != 2) {
            return std::nullopt;
        }
        const std::size_t count = a_info[2];
        // Codes take two bytes each and are padded to an even count: 3 codes end at 4 + 2 * 4 =
        // 12, none at 4.
        const auto end = 4 + 2 * ((count + 1) & ~std::size_t{ 1 });
        if (end > a_info.size()) {
            return std::nullopt;
        }
        return end;
    }
}
