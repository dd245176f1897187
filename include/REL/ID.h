#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "REL/AddressLibraryFormat.h"
#include "REL/Module.h"
#include "REL/Version.h"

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

        // Checks the file's header against a_version, then attaches to the shared table or creates and fills
        // it. True once the table is ready; every failure is fatal.
        bool load_file(const std::wstring& a_path, const Version& a_version);

        // Decodes a_header.address_count entries from a_in's read position straight into the table, then
        // sorts the table by id unless the IDs already ascend. Fatal on a damaged entry.
        bool unpack_file(database::istream_t& a_in, const database::header_t& a_header);

        // The offset of a_id from the game module's base: the first entry with that id. Fatal when absent.
        [[nodiscard]] std::uint64_t id2offset(std::uint64_t a_id) const;

        [[nodiscard]] Platform platform() const noexcept { return platform_; }
        [[nodiscard]] std::span<const database::id_offset> table() const noexcept { return { table_, count_ }; }

    private:
        void release() noexcept;
        bool map_view(std::uint64_t a_bytes) noexcept;

        void* mapping_handle_{ nullptr };
        void* view_{ nullptr };
        database::id_offset* table_{ nullptr };
        std::uint64_t count_{ 0 };
        Platform platform_{ Platform::unidentified };

        std::atomic<bool> loaded_{ false };
        std::mutex lock_;
    };

    // The absolute address of a game routine: the game module's base plus the library's offset for a_id.
    // Fatal when the ID is not in the library.
    [[nodiscard]] std::uintptr_t id_to_address(std::uint64_t a_id);

    // An address-library ID as a value.
    class ID
    {
    public:
        constexpr explicit ID(std::uint64_t a_id) noexcept : id_(a_id) {}

        [[nodiscard]] constexpr std::uint64_t id() const noexcept { return id_; }
        [[nodiscard]] std::uintptr_t address() const { return id_to_address(id_); }

    private:
        std::uint64_t id_;
    };

    // The per-call-site cache. A call site declares one process-wide instance and calls or patches through it:
    //
    //     using find_t = TESForm* (*)(const char*);
    //     static REL::Relocation<find_t> find_by_editor_id{ REL::ID(86123) };
    //     auto* form = find_by_editor_id(text);
    //
    // The first use resolves the ID (REL::id_to_address) exactly once, whichever thread gets there first;
    // threads arriving meanwhile wait for it. Every later use reads the stored address with no lookup.
    // T is the type get() hands out: a function or object pointer, or std::uintptr_t.
    template <class T = std::uintptr_t>
    class Relocation
    {
    public:
        // Turns an ID into an absolute address; id_to_address unless a caller has its own way.
        using resolver_t = std::uintptr_t (*)(std::uint64_t);

        constexpr explicit Relocation(ID a_id, resolver_t a_resolve = &id_to_address) noexcept :
            id_(a_id), resolve_(a_resolve)
        {}
        Relocation(const Relocation&) = delete;
        Relocation& operator=(const Relocation&) = delete;

        [[nodiscard]] constexpr std::uint64_t id() const noexcept { return id_.id(); }

        [[nodiscard]] std::uintptr_t address() const
        {
            // Once resolved, one load: std::call_once costs far more than that on every use, and the console
            // lookup goes through four of these on every reference.
            if (const auto resolved = address_.load(std::memory_order_acquire); resolved != 0) [[likely]] {
                return resolved;
            }
            std::call_once(once_, [this] { address_.store(resolve_(id_.id()), std::memory_order_release); });
            return address_.load(std::memory_order_acquire);
        }

        [[nodiscard]] T get() const
        {
            if constexpr (std::is_pointer_v<T>) {
                return reinterpret_cast<T>(address());
            } else {
                return static_cast<T>(address());
            }
        }

        template <class... Args>
            requires(std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        decltype(auto) operator()(Args&&... a_args) const
        {
            return get()(std::forward<Args>(a_args)...);
        }

    private:
        ID id_;
        resolver_t resolve_;
        mutable std::once_flag once_;
        mutable std::atomic<std::uintptr_t> address_{ 0 };
    };
}
