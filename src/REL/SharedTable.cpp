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

    shared_table_t::opened shared_table_t::open_or_create(const std::wstring& a_name, std::uint64_t a_bytes) noexcept
    {
        release();
        auto result = opened::existing;
        mapping_handle_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, a_name.c_str());
        if (!mapping_handle_) {
            mapping_handle_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                static_cast<DWORD>(a_bytes >> 32), static_cast<DWORD>(a_bytes), a_name.c_str());
            result = ::GetLastError() == ERROR_ALREADY_EXISTS ? opened::existing : opened::created;
        }
        if (mapping_handle_ && map_view(a_bytes)) {
            return result;
        }
        release();
        return opened::failed;
    }

    shared_table_lock_t::taken shared_table_lock_t::take(const std::wstring& a_name,
        std::uint32_t a_timeout_ms) noexcept
    {
        release();
        // A mutex this call creates is owned at once; one that exists is waited for.
        handle_ = ::CreateMutexW(nullptr, TRUE, a_name.c_str());
        if (!handle_) {
            error_ = ::GetLastError();
            return taken::failed;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            owned_ = true;
            return taken::owned;
        }
        switch (::WaitForSingleObject(handle_, a_timeout_ms)) {
        case WAIT_OBJECT_0:
            owned_ = true;
            return taken::owned;
        case WAIT_ABANDONED:
            owned_ = true;
            return taken::abandoned;
        case WAIT_TIMEOUT:
            return taken::timed_out;
        default:
            error_ = ::GetLastError();
            return taken::failed;
        }
    }

    void shared_table_lock_t::release() noexcept
    {
        if (owned_) {
            ::ReleaseMutex(handle_);
            owned_ = false;
        }
        if (handle_) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }
}
