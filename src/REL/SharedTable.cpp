#include "REL/SharedTable.h"

#include <atomic>

#include <windows.h>

namespace REL::database
{
    namespace
    {
        // "QFDONE" and a layout number: what a finished table's record starts with.
        constexpr std::uint64_t finished_magic = 0x0001'454E'4F44'4651;

        // The record page's start. The magic is written last, with release ordering, after everything else.
        struct table_record
        {
            std::uint64_t magic;
            std::uint64_t count;
            std::uint64_t file_size;
            std::uint64_t digest;
        };

        constexpr std::uint64_t round_up(std::uint64_t a_bytes, std::uint64_t a_to) noexcept
        {
            return (a_bytes + a_to - 1) / a_to * a_to;
        }

        // Where a table of a_count entries that this framework makes keeps its record, and its whole size.
        constexpr std::uint64_t record_offset(std::uint64_t a_count) noexcept
        {
            return round_up(a_count * sizeof(id_offset), shared_table_t::mark_room);
        }

        // The record of a mapped table of a_view_bytes: its last page. Only a table whose size is the one its
        // count makes (record_offset(count) + mark_room) has one there; a caller checks that first.
        table_record& record_of(void* a_view, std::uint64_t a_view_bytes) noexcept
        {
            return *reinterpret_cast<table_record*>(
                static_cast<std::uint8_t*>(a_view) + a_view_bytes - shared_table_t::mark_room);
        }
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

    shared_table_t::opened shared_table_t::map_all(opened a_result) noexcept
    {
        view_ = ::MapViewOfFile(mapping_handle_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
        MEMORY_BASIC_INFORMATION region{};
        if (view_ && ::VirtualQuery(view_, &region, sizeof(region)) == sizeof(region)) {
            view_bytes_ = region.RegionSize;
            return a_result;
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
        return map_all(opened::existing);
    }

    shared_table_t::opened shared_table_t::open_or_create(const std::wstring& a_name,
        std::uint64_t a_entry_bytes) noexcept
    {
        release();
        // A library of no entries makes no table: the system refuses to create a mapping of no bytes.
        const auto bytes = a_entry_bytes ? round_up(a_entry_bytes, mark_room) + mark_room : 0;
        const auto* name = a_name.empty() ? nullptr : a_name.c_str();
        // Creating opens the table when it exists already. What creating cannot, opening by name may: a table
        // made with less access than creating asks for, or one that a library of no entries finds.
        ::SetLastError(ERROR_SUCCESS);
        mapping_handle_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
            static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name);
        auto result = ::GetLastError() == ERROR_ALREADY_EXISTS ? opened::existing : opened::created;
        if (!mapping_handle_ && name) {
            mapping_handle_ = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
            result = opened::existing;
        }
        if (!mapping_handle_) {
            return opened::failed;
        }
        return map_all(result);
    }

    shared_table_t::fit shared_table_t::match(const table_identity& a_identity) const noexcept
    {
        if (!view_) {
            return fit::foreign;
        }
        const auto entry_bytes = a_identity.count * sizeof(id_offset);
        if (view_bytes_ == record_offset(a_identity.count) + mark_room) {
            auto& record = record_of(view_, view_bytes_);
            // The magic is written last: once it is seen, the record and every entry before it are there too.
            const bool marked = std::atomic_ref(record.magic).load(std::memory_order_acquire) == finished_magic;
            const table_identity made_from{ record.count, record.file_size, record.digest };
            if (made_from != a_identity) {
                return fit::foreign;
            }
            return marked ? fit::finished : fit::unfinished;
        }
        // Views come in whole pages: a peer's table of the file's entries alone ends on the page after them.
        if (entry_bytes && view_bytes_ == round_up(entry_bytes, mark_room)) {
            return fit::peer;
        }
        return fit::foreign;
    }

    void shared_table_t::write_identity(const table_identity& a_identity) noexcept
    {
        auto& record = record_of(view_, view_bytes_);
        record.count = a_identity.count;
        record.file_size = a_identity.file_size;
        record.digest = a_identity.digest;
    }

    void shared_table_t::mark_finished() noexcept
    {
        std::atomic_ref(record_of(view_, view_bytes_).magic).store(finished_magic, std::memory_order_release);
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

    void shared_table_lock_t::unlock() noexcept
    {
        if (owned_) {
            ::ReleaseMutex(handle_);
            owned_ = false;
        }
    }

    void shared_table_lock_t::release() noexcept
    {
        unlock();
        if (handle_) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }
}
