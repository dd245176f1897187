/*
 * Reads the version resource of the built plugin DLL through the Windows version API and compares
 * it with the values the build declared. The resource is loaded once into a buffer, and the
 * lookups then return pointers into that buffer. Fixed numbers, strings and the translation table
 * are checked in turn.
 */
#include <gtest/gtest.h>

#include <vector>

#include <windows.h>

#include "PluginInfo.h"
#include "World.h"

namespace
{
    // An empty buffer means that the resource was not found or could not be read. Results of query
    // point into data, so they hold only as long as this object lives and data is not resized.
    struct VersionInfo
    {
        std::vector<std::uint8_t> data;

        explicit VersionInfo(const std::filesystem::path& a_file)
        {
            DWORD ignored = 0;
            const auto size = ::GetFileVersionInfoSizeW(a_file.c_str(), &ignored);
            if (size != 0) {
                data.resize(size);
                if (!::GetFileVersionInfoW(a_file.c_str(), 0, size, data.data())) {
                    data.clear();
                }
            }
        }

        template <class T>
        const T* query(const wchar_t* a_key, UINT* a_length = nullptr)
        {
            void* value = nullptr;
            UINT length = 0;
            if (!::VerQueryValueW(data.data(), a_key, &value, &length)) {
                return nullptr;
            }
            // The unit depends on the key: characters for a string value, bytes for the root block
            // and the translation table.
            if (a_length) {
                *a_length = length;
            }
            return static_cast<const T*>(value);
        }

        std::wstring string(const wchar_t* a_name)
        {
            // The table's name is language and code page in hex, 0409 and 04B0, the same pair the
            // translation check expects.
            const auto key = std::wstring(L"\\StringFileInfo\\040904B0\\") + a_name;
            UINT length = 0;
            const auto* text = query<wchar_t>(key.c_str(), &length);
            if (!text) {
                // Keeps an absent entry apart from one that is present but empty.
                return L"<missing>";
            }
            // The reported length can include the terminator; wcsnlen stops at it, so it does not
            // end up in the string and spoil the comparison.
            return std::wstring(text, length > 0 ? wcsnlen(text, length) : 0);
        }
    };

    TEST(VersionResource, ReadBackThroughTheVersionApi)
    {
        VersionInfo info{ testsupport::from_build_path(QUILLFERN_PLUGIN_DLL) };
        ASSERT_FALSE(info.data.empty());

        const auto* fixed = info.query<VS_FIXEDFILEINFO>(L"\\");
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // The version the build declared, as the resource's four 16-bit parts.
        constexpr auto v = PluginInfo::kVersion;
        // Major in the upper 16 bits, minor in the lower: 1.2 would give 0x00010002.
        constexpr DWORD high = (DWORD{ v.major } << 16) | v.minor;
        constexpr DWORD low = (DWORD{ v.patch } << 16) | v.build;
        EXPECT_EQ(fixed->dwFileVersionMS, high);
        EXPECT_EQ(fixed->dwFileVersionLS, low);
        EXPECT_EQ(fixed->dwProductVersionMS, high);
        EXPECT_EQ(fixed->dwProductVersionLS, low);
        EXPECT_EQ(fixed->dwFileFlagsMask, 0x17u);
        EXPECT_EQ(fixed->dwFileFlags, 0u);
        EXPECT_EQ(fixed->dwFileOS, 0x4u);
        EXPECT_EQ(fixed->dwFileType, 1u);
        EXPECT_EQ(fixed->dwFileSubtype, 0u);

        EXPECT_EQ(info.string(L"FileDescription"), L"");
        const std::string_view text = PluginInfo::kVersionText;  // digits and dots only
        const std::wstring version(text.begin(), text.end());
        EXPECT_EQ(info.string(L"FileVersion"), version);
        EXPECT_EQ(info.string(L"InternalName"), L"Quillfern");
        EXPECT_EQ(info.string(L"ProductName"), L"Quillfern");
        EXPECT_EQ(info.string(L"ProductVersion"), version);

        UINT length = 0;
        const auto* translation = info.query<WORD>(L"\\VarFileInfo\\Translation", &length);
        ASSERT_NE(translation, nullptr);
        // Four bytes are two WORDs, exactly one language and code page pair; this must hold before
        // translation[1] is read.
        ASSERT_EQ(length, 4u);
        EXPECT_EQ(translation[0], 0x0409);
        EXPECT_EQ(translation[1], 0x04B0);
    }
}
