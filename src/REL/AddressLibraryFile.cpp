/*
 * Opens a file by path and brings its bytes into memory in two steps: read_start loads the
 * beginning, then read_or_map_all or map_all makes the whole file available. Both later steps rely
 * on the size that read_start stored, so it has to run first. data_ and size_ describe the bytes
 * at hand, which lie in the heap buffer start_ or, while mapping_ is set, in a mapped view.
 */
#include "REL/AddressLibraryFile.h"

#include <algorithm>
#include <cstdint>

#include <windows.h>

namespace REL
{
    namespace database
    {
        namespace
        {
            constexpr std::uint64_t small_file_bytes = 64 * 1024;
            // Up to this size a read of the entries costs less than a mapping and its undoing (four round trips to
            // the system under Wine, about a tenth of a first load of 100,000 entries).
            constexpr std::uint64_t read_file_bytes = 1024 * 1024;
        }

        istream_t::istream_t(std::wstring a_path) : path_(std::move(a_path))
        {
            const auto file = ::CreateFileW(path_.c_str(), GENERIC_READ,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null; storing null
            // instead lets the other methods test file_ directly.
            file_ = file == INVALID_HANDLE_VALUE ? nullptr : file;
        }

        istream_t::~istream_t()
        {
            unmap();
            if (file_) {
                ::CloseHandle(file_);
            }
        }

        void istream_t::unmap() noexcept
        {
            // data_ is a view to release only while mapping_ is set; otherwise it points into
            // start_, which frees itself. data_ keeps its old value here, so a caller that goes on
            // must set it anew.
            if (mapping_) {
                ::UnmapViewOfFile(data_);
                ::CloseHandle(mapping_);
                mapping_ = nullptr;
            }
        }

        bool istream_t::read_start(std::size_t a_bytes)
        {
            LARGE_INTEGER size{};
            if (!file_ || !::GetFileSizeEx(file_, &size) || size.QuadPart < 0 ||
                static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) {
                return false;
            }
            unmap();
            file_size_ = static_cast<std::uint64_t>(size.QuadPart);
            // A small file is read whole at once: one read costs less than a mapping.
            const auto wanted = static_cast<std::size_t>(
                file_size_ <= small_file_bytes ? file_size_ : std::min<std::uint64_t>(file_size_, a_bytes));
            // With a_bytes at 4096, a 40 KiB file gives 40 KiB here and a 3 MiB file gives 4096
            // bytes. An empty file still gets one byte, so data_ is not null.
            start_.reset(new std::uint8_t[wanted ? wanted : 1]);
            data_ = start_.get();
            size_ = 0;
            position_ = 0;

            while (size_ < wanted) {
                // ReadFile counts in a DWORD, so a request is capped at 1 GiB and the loop
                // collects the rest.
                const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wanted - size_, 0x4000'0000));
                DWORD got = 0;
                // A successful read of 0 bytes means the end came before the size reported
                // earlier; without this test the loop would never finish.
                if (!::ReadFile(file_, start_.get() + size_, chunk, &got, nullptr) || got == 0) {
                    return false;
                }
                size_ += got;
            }
            return true;
        }

        bool istream_t::read_or_map_all()
        {
            if (!file_ || mapping_ || file_size_ > read_file_bytes) {
                return map_all();
            }
            const auto total = static_cast<std::size_t>(file_size_);
            std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[total ? total : 1]);
            std::copy_n(data_, size_, whole.get());
            // read_start read the file's start from its beginning: the rest follows where it stopped.
            auto got_all = size_;
            while (got_all < total) {
                const auto chunk = static_cast<DWORD>(total - got_all);
                DWORD got = 0;
                if (!::ReadFile(file_, whole.get() + got_all, chunk, &got, nullptr) || got == 0) {
                    return false;
                }
                got_all += got;
            }
            // Replaced only once every byte has arrived, so a failed read leaves the old start_,
            // data_ and size_ in place.
            start_ = std::move(whole);
            data_ = start_.get();
            size_ = total;
            return true;
        }

        bool istream_t::map_all() noexcept
        {
            if (!file_) {
                return false;
            }
            if (file_size_ == 0) {
                return true;  // nothing to map: the system refuses mappings of empty files
            }
            unmap();
            mapping_ = ::CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
            const void* view = mapping_ ? ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0) : nullptr;
            if (!view) {
                if (mapping_) {
                    ::CloseHandle(mapping_);
                    mapping_ = nullptr;
                }
                return false;
            }
            // The heap copy goes only after the view exists. The bytes now have a new address, so
            // pointers into the old buffer are dead, while offsets still hold.
            start_.reset();
            data_ = static_cast<const std::uint8_t*>(view);
            size_ = static_cast<std::size_t>(file_size_);
            return true;
        }
    }
}
