#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "REL/Platform.h"
#include "REL/Segment.h"
#include "REL/Version.h"

namespace REL
{
    // steam when a module named "steam_api64" is loaded in the process, msstore otherwise. Cannot fail.
    [[nodiscard]] Platform detect_platform() noexcept;

    // The game's main executable as loaded: base, eight section slots, product version and path.
    // One per process, built on first use and never changed.
    class Module
    {
    public:
        // The process's main executable. Any failure to identify it (no module, no readable product version)
        // ends the process with a fatal report.
        [[nodiscard]] static const Module& get();

        // Describes the module loaded at a_base; a_path is its file. Fatal when a_base is 0.
        Module(std::uintptr_t a_base, std::wstring a_path);
        Module(const Module&) = delete;
        Module& operator=(const Module&) = delete;

        [[nodiscard]] std::uintptr_t base() const noexcept { return base_; }
        [[nodiscard]] Segment segment(Segment::kind a_kind) const noexcept { return segments_[a_kind]; }
        [[nodiscard]] const Segments& segments() const noexcept { return segments_; }
        [[nodiscard]] Version version() const noexcept { return version_; }
        [[nodiscard]] const std::wstring& path() const noexcept { return path_; }

    private:
        std::uintptr_t base_{ 0 };
        Segments segments_{};
        Version version_{};
        std::wstring path_;
    };
}
