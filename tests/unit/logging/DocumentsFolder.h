#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace logtests
{
    // Points the current user's Documents folder (the "Personal" user shell folder) at a_folder for its
    // lifetime and puts the old value back afterwards. The folder need not exist. Only ever used in the Wine
    // prefix these tests own: other tests share the build's prefix and its Documents folder.
    class DocumentsFolder
    {
    public:
        explicit DocumentsFolder(const std::filesystem::path& a_folder);
        DocumentsFolder(const DocumentsFolder&) = delete;
        DocumentsFolder& operator=(const DocumentsFolder&) = delete;
        ~DocumentsFolder();

        [[nodiscard]] const std::filesystem::path& path() const { return folder_; }
        [[nodiscard]] std::filesystem::path logs() const
        {
            return folder_ / L"My Games" / L"Starfield" / L"SFSE" / L"Logs";
        }

    private:
        std::filesystem::path folder_;
        std::optional<std::wstring> previous_;
    };

    // True when CTest runs these tests in their own Wine prefix (it sets QUILLFERN_PRIVATE_PREFIX=1).
    bool in_private_prefix();
}
