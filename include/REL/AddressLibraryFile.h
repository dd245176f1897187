#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace REL
{
    namespace database
    {
        // The address library file, opened for reading with no sharing restriction on other readers or
        // writers. Its start is read for the header; the whole file is mapped read-only only when its entries
        // are needed, so a plug-in that finds the table made reads no entries.
        class istream_t
        {
        public:
            explicit istream_t(std::wstring a_path);
            istream_t(const istream_t&) = delete;
            istream_t& operator=(const istream_t&) = delete;
            ~istream_t();

            // False when the file did not open.
            [[nodiscard]] bool is_open() const noexcept { return file_ != nullptr; }

            // Reads the file's first a_bytes, or all of it when it is shorter or small (64 KiB at most), once,
            // from the freshly opened file; false on any read failure.
            [[nodiscard]] bool read_start(std::size_t a_bytes);

            // Reads the whole file into memory from the freshly opened file, as 2.0 did; false on any read failure.
            // read_start and map_all read no more than is needed.
            [[nodiscard]] bool read_all() { return read_start(static_cast<std::size_t>(-1)); }

            // Maps the whole file in place of what was read; false when the system refuses.
            [[nodiscard]] bool map_all() noexcept;

            // Reads the rest of a file of 1 MiB or less after what read_start read, or maps a larger one whole
            // (map_all); false on any failure.
            [[nodiscard]] bool read_or_map_all();

            // Whether bytes() holds the whole file.
            [[nodiscard]] bool whole() const noexcept { return bytes().size() == file_size_; }

            [[nodiscard]] const std::wstring& path() const noexcept { return path_; }
            [[nodiscard]] std::uint64_t file_size() const noexcept { return file_size_; }
            [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return { data_, size_ }; }

            // The bytes from the read position on; the header read moves the position to the first entry.
            [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept { return bytes().subspan(position_); }
            void seek(std::size_t a_position) noexcept { position_ = a_position < size_ ? a_position : size_; }

        private:
            void unmap() noexcept;

            std::wstring path_;
            void* file_{ nullptr };
            void* mapping_{ nullptr };
            std::unique_ptr<std::uint8_t[]> start_;
            const std::uint8_t* data_{ nullptr };
            std::size_t size_{ 0 };
            std::uint64_t file_size_{ 0 };
            std::size_t position_{ 0 };
        };
    }
}
