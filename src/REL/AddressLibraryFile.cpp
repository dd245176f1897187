#include "REL/AddressLibraryFile.h"

#include <algorithm>
#include <cstdint>

#include <windows.h>

namespace REL
{
    namespace database
    {
        istream_t::istream_t(std::wstring a_path) : path_(std::move(a_path))
        {
            const auto file = ::CreateFileW(path_.c_str(), GENERIC_READ,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            file_ = file == INVALID_HANDLE_VALUE ? nullptr : file;
        }

        istream_t::~istream_t()
        {
            if (file_) {
                ::CloseHandle(file_);
            }
        }

        bool istream_t::read_all()
        {
            LARGE_INTEGER size{};
            if (!file_ || !::GetFileSizeEx(file_, &size) || size.QuadPart < 0 ||
                static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) {
                return false;
            }
            size_ = static_cast<std::size_t>(size.QuadPart);
            position_ = 0;
            data_.reset(new std::uint8_t[size_ ? size_ : 1]);

            std::size_t done = 0;
            while (done < size_) {
                const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size_ - done, 0x4000'0000));
                DWORD got = 0;
                if (!::ReadFile(file_, data_.get() + done, chunk, &got, nullptr) || got == 0) {
                    size_ = done;
                    return false;
                }
                done += got;
            }
            return true;
        }
    }
}
