#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "REL/AddressLibraryFile.h"
#include "REL/Module.h"
#include "REL/PageToucher.h"
#include "REL/SharedTable.h"
#include "REL/TableIdentity.h"
#include "REL/Version.h"
#include "REL/detail/AddressLibraryFormat.h"

namespace REL
{
    namespace database
    {
        // How IDDatabase::load_file goes about a load. The defaults are the plug-in's; a test may shorten a
        // wait that it means to run out.
        struct load_options
        {
            // How long a load waits for another process that holds the table's lock while it makes the table.
            std::chrono::milliseconds lock_timeout{ 30'000 };
            // How many helper threads touch the pages of a table this load makes while it decodes into it; by
            // default as many as suit the machine and the table (default_page_helpers), 0 for none.
            std::optional<unsigned> page_helpers;
            // How those helpers are started. A helper that does not start leaves its part to the load itself.
            start_thread_t start_thread{ &start_system_thread };
        };
    }

    // The plug-in's address library: the table of (id, offset) pairs for the running build, held in named
    // shared memory "Quillfern-Offsets-v2-<build>-<platform>" that every plug-in of the process shares. The
    // first plug-in creates and fills it; later ones attach and read none of the file's entries.
    class IDDatabase
    {
    public:
        // The plug-in's database, loaded on first use (thread-safe, once). Every load failure is fatal.
        [[nodiscard]] static IDDatabase& get();

        IDDatabase() noexcept = default;
        IDDatabase(const IDDatabase&) = delete;
        IDDatabase& operator=(const IDDatabase&) = delete;
        ~IDDatabase();

        // <current directory>\Data\SFSE\Plugins\versionlib-<build with '-'>[-1].bin ("-1" for the Microsoft
        // Store). Records the platform. Fatal when nothing exists at the path or the test itself fails.
        [[nodiscard]] std::wstring addresslib_filename();

        // Checks the file's header against a_version, then attaches to the shared table when it is marked
        // finished and made from this same file, or else, holding the table's lock, attaches to it or creates,
        // fills and marks it. An attach reads no entries. When the table under the shared name was made from
        // another file, it is left as it is and the file is loaded into a table of its own (logged as a
        // warning). True once the table is ready; every failure is fatal.
        bool load_file(const std::wstring& a_path, const Version& a_version,
            const database::load_options& a_options = {});

        // Decodes a_header.address_count entries from a_in's read position straight into the table, then
        // sorts the table by id unless the IDs already ascend. Helper threads touch the table's pages meanwhile,
        // as the options of the load in progress say (by default, load_file's); all of them are done when it
        // returns. Fatal on a damaged entry, after giving up the table and its lock so that no other plug-in
        // takes the half-filled table.
        bool unpack_file(database::istream_t& a_in, const database::header_t& a_header);

        // The offset of a_id from the game module's base: the first entry with that id. Fatal when absent.
        [[nodiscard]] std::uint64_t id2offset(std::uint64_t a_id) const;

        // The same, for a caller that can go on without the ID: nothing when it is absent.
        [[nodiscard]] std::optional<std::uint64_t> find_offset(std::uint64_t a_id) const noexcept;

        [[nodiscard]] Platform platform() const noexcept { return platform_; }
        // The file the table was loaded from, and whether this plug-in filled the shared table (false: another
        // plug-in had made it, and none of the file's entries were read).
        [[nodiscard]] const std::wstring& path() const noexcept { return path_; }
        [[nodiscard]] bool made_table() const noexcept { return made_table_; }
        [[nodiscard]] std::span<const database::id_offset> table() const noexcept { return { table_, count_ }; }

    private:
        // The steps of load_file. Each one that fails reports it, which ends the process.

        // The file's header, checked against a_version and the file's size; a_in is left at the first entry.
        database::header_t read_checked_header(database::istream_t& a_in, const Version& a_version);
        // Attaches to, adopts or makes the table a_table_name for the file a_identity names. False when the name
        // holds another file's table, which is left as it is, and nothing is held.
        bool load_table(database::istream_t& a_in, const database::header_t& a_header,
            const database::table_identity& a_identity, const std::string& a_table_name);
        // Maps the table a_name when it carries the finished mark of the file a_identity; else holds nothing.
        bool attach_finished(const std::wstring& a_name, const database::table_identity& a_identity) noexcept;
        // Takes the lock of the table a_table_name, waiting a bounded time for another process that makes it.
        database::shared_table_lock_t::taken take_table_lock(const std::string& a_table_name);
        // Under the lock: opens the table and adopts it, or creates it and makes it. False as load_table.
        bool make_or_adopt(database::istream_t& a_in, const database::header_t& a_header,
            const database::table_identity& a_identity, const std::string& a_table_name, const std::wstring& a_name,
            database::shared_table_lock_t::taken a_taken);
        // Under the lock: takes a table another plug-in made from the same file, checking one that may have
        // been left unfinished; false, and nothing written, when it was made from another file.
        bool adopt_existing(const database::table_identity& a_identity, const std::string& a_table_name,
            database::shared_table_lock_t::taken a_taken);
        // Fills the table just created from the file, then writes its identity and marks it finished.
        void make_table(database::istream_t& a_in, const database::header_t& a_header,
            const database::table_identity& a_identity);
        // Makes the file's table in memory that no other plug-in can open.
        void make_unshared(database::istream_t& a_in, const database::header_t& a_header,
            const database::table_identity& a_identity);

        void release() noexcept;

        database::load_options options_;  // of the load in progress
        database::shared_table_t shared_;
        database::shared_table_lock_t table_lock_;  // held only while load_file opens or makes the table
        database::id_offset* table_{ nullptr };
        std::uint64_t count_{ 0 };
        Platform platform_{ Platform::unidentified };
        std::wstring path_;
        bool made_table_{ false };

        std::atomic<bool> loaded_{ false };
        std::mutex lock_;
    };
}
