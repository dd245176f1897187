#include "REL/SharedTable.h"

#include <windows.h>

namespace REL::database
{
    void shared_table_t::release() noexcept
    {
        if (view_) {
            ::UnmapViewOfFile(view_);
            view_ = nullptr;
        }
        if (mapping_handle_) {
            ::CloseHandle(mapping_handle_);
            mapping_handle_ = nullptr;
        }
    }

    bool shared_table_t::map_view(std::uint64_t a_bytes) noexcept
    {
        view_ = ::MapViewOfFile(mapping_handle_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(a_bytes));
        return view_ != nullptr;
    }

    bool shared_table_t::attach(const std::wstring& a_name, std::uint64_t a_bytes) noexcept
    {
        release();
        mapping_handle_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, a_name.c_str());
        if (mapping_handle_ && map_view(a_bytes)) {
            return true;
        }
        release();
        return false;
    }

    bool shared_table_t::open_or_create(const std::wstring& a_name, std::uint64_t a_bytes) noexcept
    {
        release();
        mapping_handle_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, a_name.c_str());
        if (!mapping_handle_) {
            mapping_handle_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                static_cast<DWORD>(a_bytes >> 32), static_cast<DWORD>(a_bytes), a_name.c_str());
        }
        return mapping_handle_ && map_view(a_bytes);
    }
}
