#include "REL/Module.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <windows.h>
#include <psapi.h>

#include "REL/detail/ProductVersion.h"
#include "common/Diagnostics.h"
#include "common/FatalText.h"
#include "common/Path.h"
#include "common/WideText.h"

namespace REL
{
    namespace
    {
        // The main executable's path. Fatal when the system cannot give it.
        std::wstring query_executable_path()
        {
            auto path = common::module_path(nullptr);
            if (path.empty()) {
                SFSE::report_fatal(fmt::format("Failed to obtain the path of the game executable (error 0x{:08X}).",
                    ::GetLastError()));
            }
            return path;
        }

        // Whether a loaded module's file is named a_name (any case), as the loader matches a name without a
        // folder; nothing when the process's module list cannot be had. The list is walked rather than asking
        // GetModuleHandleW, as for a module that is not loaded Wine's loader searches the disk along the DLL
        // search path (about 0.7 ms).
        std::optional<bool> module_loaded(std::wstring_view a_name)
        {
            std::vector<HMODULE> modules(64);
            for (;;) {
                DWORD needed = 0;
                if (!::EnumProcessModules(::GetCurrentProcess(), modules.data(),
                        static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
                    return std::nullopt;
                }
                if (needed <= modules.size() * sizeof(HMODULE)) {
                    modules.resize(needed / sizeof(HMODULE));
                    break;
                }
                modules.resize(needed / sizeof(HMODULE) + 16);  // more were loaded meanwhile: ask again
            }
            for (const auto module : modules) {
                // Empty for one unloaded since the list was made.
                const auto file = SFSE::diagnostics::file_name_part(common::module_path(module));
                if (!file.empty() && ::CompareStringOrdinal(file.data(), static_cast<int>(file.size()), a_name.data(),
                                         static_cast<int>(a_name.size()), TRUE) == CSTR_EQUAL) {
                    return true;
                }
            }
            return false;
        }

        // The product version from the file's version resource. Every way of not having one is fatal: the
        // address library cannot be chosen without it.
        Version query_product_version(const std::wstring& a_path)
        {
            DWORD ignored = 0;
            const auto size = ::GetFileVersionInfoSizeW(a_path.c_str(), &ignored);
            if (size == 0) {
                SFSE::report_fatal(fmt::format("The game executable has no version information (error 0x{:08X}):\n{}",
                    ::GetLastError(), common::to_utf8(a_path)));
            }
            std::vector<std::uint8_t> info(size, 0);
            if (!::GetFileVersionInfoW(a_path.c_str(), 0, size, info.data())) {
                SFSE::report_fatal(fmt::format("Failed to read the version information of the game executable "
                                               "(error 0x{:08X}):\n{}",
                    ::GetLastError(), common::to_utf8(a_path)));
            }

            void* value = nullptr;
            UINT length = 0;
            if (!::VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &value, &length) ||
                !value || length == 0) {
                SFSE::report_fatal(fmt::format("The game executable's version information has no ProductVersion:\n{}",
                    common::to_utf8(a_path)));
            }

            std::wstring_view text(static_cast<const wchar_t*>(value), length);
            if (const auto nul = text.find(L'\0'); nul != std::wstring_view::npos) {
                text = text.substr(0, nul);
            }
            const auto read = detail::parse_product_version(text);
            if (read.result != detail::ProductVersionRead::status::ok) {
                SFSE::report_fatal(fmt::format("The game executable's ProductVersion \"{}\" is not a build version "
                                               "(field {} {}).",
                    common::to_utf8(text), read.field + 1,
                    read.result == detail::ProductVersionRead::status::overflow ? "is too large" : "has no digits"));
            }
            return read.version;
        }

        // The section slots from the image headers the loader mapped at a_base.
        Segments query_segments(std::uintptr_t a_base)
        {
            MEMORY_BASIC_INFORMATION region{};
            if (::VirtualQuery(reinterpret_cast<const void*>(a_base), &region, sizeof(region)) != sizeof(region) ||
                region.State != MEM_COMMIT) {
                SFSE::report_fatal(fmt::format("Failed to read the headers of the game executable (error 0x{:08X}).",
                    ::GetLastError()));
            }
            const auto end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
            const std::span headers(reinterpret_cast<const std::uint8_t*>(a_base), end - a_base);
            return detail::scan_section_table(headers, a_base);
        }

        struct Registry
        {
            std::mutex lock;
            std::unordered_map<std::uintptr_t, std::unique_ptr<Module>> modules;
        };

        Registry& registry()
        {
            static Registry instance;  // thread-safe one-time initialisation; lives until process exit
            return instance;
        }
    }

    Platform detect_platform() noexcept
    {
        std::optional<bool> steam;
        try {
            steam = module_loaded(L"steam_api64.dll");
        } catch (...) {
            // Out of memory for the list: the loader's own lookup below.
        }
        if (!steam) {
            steam = ::GetModuleHandleW(L"steam_api64") != nullptr;
        }
        return *steam ? Platform::steam : Platform::msstore;
    }

    Module::Module(std::uintptr_t a_base, std::wstring a_path)
    {
        if (a_base == 0) {
            SFSE::report_fatal("failed to initializing module info with null module base");
        }
        base_ = a_base;
        segments_ = query_segments(a_base);
        path_ = std::move(a_path);
        version_ = query_product_version(path_);
    }

    const Module& Module::get()
    {
        auto path = query_executable_path();
        const auto handle = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(path.c_str()));
        // The two lowest bits mark special mappings of a module; the base is the handle without them.
        const auto base = handle & ~std::uintptr_t{ 3 };

        auto& reg = registry();
        const std::scoped_lock guard{ reg.lock };
        auto& entry = reg.modules[base];
        if (!entry) {
            entry = std::make_unique<Module>(base, std::move(path));
        }
        return *entry;
    }
}
