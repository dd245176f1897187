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
        // writers, and read into memory in one go.
        class istream_t
        {
        public:
            explicit istream_t(std::wstring a_path);
            istream_t(const istream_t&) = delete;
            istream_t& operator=(const istream_t&) = delete;
            ~istream_t();

            // False when the file did not open.
            [[nodiscard]] bool is_open() const noexcept { return file_ != nullptr; }

            // Reads the whole file; false on any read failure.
            [[nodiscard]] bool read_all();

            [[nodiscard]] const std::wstring& path() const noexcept { return path_; }
            [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return { data_.get(), size_ }; }

            // The bytes from the read position on; the header read moves the position to the first entry.
            [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept { return bytes().subspan(position_); }
            void seek(std::size_t a_position) noexcept { position_ = a_position < size_ ? a_position : size_; }

        private:
            std::wstring path_;
            void* file_{ nullptr };
            std::unique_ptr<std::uint8_t[]> data_;
            std::size_t size_{ 0 };
            std::size_t position_{ 0 };
        };
    }
}
