#include "REL/SharedTable.h"

#include <atomic>

#include <windows.h>

namespace REL::database
{
    namespace
    {
        // "QFDONE" and a layout number: what a finished table's mark page starts with, before its count.
        constexpr std::uint64_t finished_magic = 0x0001'454E'4F44'4651;

        struct finished_mark
        {
            std::uint64_t magic;
            std::uint64_t count;
        };
    }

    void shared_table_t::release() noexcept
    {
        if (view_) {
            ::UnmapViewOfFile(view_);
            view_ = nullptr;
            view_bytes_ = 0;
        }
        if (mapping_handle_) {
            ::CloseHandle(mapping_handle_);
            mapping_handle_ = nullptr;
        }
    }

    shared_table_t::opened shared_table_t::map_all(opened a_result, std::uint64_t a_entry_bytes) noexcept
    {
        view_ = ::MapViewOfFile(mapping_handle_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
        MEMORY_BASIC_INFORMATION region{};
        if (view_ && ::VirtualQuery(view_, &region, sizeof(region)) == sizeof(region)) {
            view_bytes_ = region.RegionSize;
            if (view_bytes_ >= a_entry_bytes) {
                return a_result;
            }
        }
        release();
        return opened::failed;
    }

    shared_table_t::opened shared_table_t::open_existing(const std::wstring& a_name) noexcept
    {
        release();
        mapping_handle_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, a_name.c_str());
        if (!mapping_handle_) {
            return opened::failed;
        }
        return map_all(opened::existing, 0);
    }

    shared_table_t::opened shared_table_t::open_or_create(const std::wstring& a_name,
        std::uint64_t a_entry_bytes) noexcept
    {
        release();
        // A library of no entries makes no table: the system refuses to create a mapping of no bytes.
        const auto bytes = a_entry_bytes ? a_entry_bytes + mark_room : 0;
        // Creating opens the table when it exists already. What creating cannot, opening by name may: a table
        // made with less access than creating asks for, or one that a library of no entries finds.
        mapping_handle_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
            static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), a_name.c_str());
        auto result = ::GetLastError() == ERROR_ALREADY_EXISTS ? opened::existing : opened::created;
        if (!mapping_handle_) {
            mapping_handle_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, a_name.c_str());
            result = opened::existing;
        }
        if (!mapping_handle_) {
            return opened::failed;
        }
        return map_all(result, a_entry_bytes);
    }

    bool shared_table_t::has_mark_room(std::uint64_t a_count) const noexcept
    {
        return view_ && view_bytes_ >= a_count * sizeof(id_offset) + mark_room;
    }

    bool shared_table_t::marked_finished(std::uint64_t a_count) const noexcept
    {
        if (!has_mark_room(a_count)) {
            return false;
        }
        auto& mark = *reinterpret_cast<finished_mark*>(static_cast<id_offset*>(view_) + a_count);
        // The magic is written last: once it is seen, the count and every entry before it are there too.
        return std::atomic_ref(mark.magic).load(std::memory_order_acquire) == finished_magic && mark.count == a_count;
    }

    void shared_table_t::mark_finished(std::uint64_t a_count) noexcept
    {
        if (!has_mark_room(a_count)) {
            return;
        }
        auto& mark = *reinterpret_cast<finished_mark*>(static_cast<id_offset*>(view_) + a_count);
        mark.count = a_count;
        std::atomic_ref(mark.magic).store(finished_magic, std::memory_order_release);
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
