#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace SFSE
{
    // A small block of executable memory within rel32 reach of the game's code. Pieces are handed out by bump
    // allocation, and each branch destination gets one 14-byte absolute jump stub, through which a 5-byte
    // jump written into the game leaves the block for any address in the process. Not thread-safe: it is
    // set up at load time and used while the hook is installed.
    class Trampoline
    {
    public:
        // Gives the block back; gets (block, capacity). Empty when the block is borrowed.
        using releaser_type = std::function<void(void* a_memory, std::size_t a_size)>;

        Trampoline() = default;
        explicit Trampoline(std::string_view a_name) : name(a_name) {}
        Trampoline(const Trampoline&) = delete;
        Trampoline& operator=(const Trampoline&) = delete;
        ~Trampoline() { release_memory(); }

        // Finds, reserves and adopts a_size bytes that a 5-byte jump at a_near reaches in full; a null a_near
        // means from any byte of the game's executable code. Every failure is fatal.
        void create(std::size_t a_size, const void* a_near = nullptr);

        // Uses a block obtained elsewhere; the previous block is given back first and every stub forgotten.
        // The new block is filled with int3.
        void adopt(void* a_memory, std::size_t a_size, releaser_type a_releaser = {});

        void release_memory();

        // The next a_size bytes; fatal when fewer are left.
        [[nodiscard]] void* allocate(std::size_t a_size);

        // Copies a finished block of machine code into the trampoline and returns the copy.
        void* allocate_code(std::span<const std::byte> a_code);

        // Anything that offers its code the way a run-time assembler does (getCode() and getSize()).
        // clang-format off
        template <class T>
            requires requires(const T& a_gen) {
                a_gen.getCode();
                a_gen.getSize();
            }
        void* allocate_code(const T& a_generator)
        // clang-format on
        {
            return allocate_code(std::span<const std::byte>(reinterpret_cast<const std::byte*>(a_generator.getCode()),
                static_cast<std::size_t>(a_generator.getSize())));
        }

        // "<name> => <used>B / <capacity>B (<percent>%)" at debug level.
        void log_stats() const;

        // Writes a 5-byte jump at a_source that leads to a_destination; returns where the 5 bytes at a_source
        // led before, read as a rel32 branch whatever they held, or 0 when the jump was not written (a_source
        // is then as it was, and an error line says why).
        std::uintptr_t write_jump(std::uintptr_t a_source, std::uintptr_t a_destination);

        // Writes E9 rel32 at a_source to the (possibly shared) stub for a_destination. Fatal, before anything
        // is written, when the stub is out of rel32 reach of a_source. The stub is complete before a_source
        // changes, and a_source is written as write_code_live writes. False, with a_source as it was and an
        // error line logged, when the write could not be made.
        bool write_5branch(std::uintptr_t a_source, std::uintptr_t a_destination);

        // Turns the 5-byte call rel32 (E8) at a_source into a call of a_destination through the (possibly shared)
        // stub for it, written as write_5branch writes; returns the call's previous target, for the hook to call
        // the original. 0 when nothing was written: the bytes at a_source are not a call rel32 (an error line says
        // so, and no stub is taken), or the write could not be made. Fatal, before anything is written, when the
        // stub is out of rel32 reach of a_source.
        std::uintptr_t write_5call(std::uintptr_t a_source, std::uintptr_t a_destination);

        // The same for a hook of the original's own type. a_original holds the previous target before the call
        // site changes, so a thread that enters the hook at once finds it. True when written; false, with
        // a_original as it was, when not.
        // clang-format off
        template <class F>
            requires std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>
        bool write_5call(std::uintptr_t a_source, F a_hook, F& a_original)
        // clang-format on
        {
            const F before = a_original;
            const auto publish = [](void* a_slot, std::uintptr_t a_target) {
                *static_cast<F*>(a_slot) = reinterpret_cast<F>(a_target);
            };
            if (write_5call_publishing(a_source, reinterpret_cast<std::uintptr_t>(a_hook), publish, &a_original) != 0) {
                return true;
            }
            a_original = before;
            return false;
        }

        // The same jump, with the rest of the a_cut bytes at a_source turned into 0x90 in the same live write, so
        // a thread inside the cut's old code is never left to run on into the filler. False, with a_source
        // untouched, when the write could not be made.
        [[nodiscard]] bool write_jump_over(std::uintptr_t a_source, std::uintptr_t a_destination, std::size_t a_cut);

        // The 14-byte absolute jump stub for a_destination, made on first use and written (again) on every call.
        std::byte* write_jump_stub(std::uintptr_t a_destination);

        [[nodiscard]] std::string_view get_name() const noexcept { return name; }
        [[nodiscard]] void* get_memory() const noexcept { return memory; }
        [[nodiscard]] std::size_t get_capacity() const noexcept { return capacity; }
        [[nodiscard]] std::size_t get_used() const noexcept { return used; }
        [[nodiscard]] std::size_t free_size() const noexcept { return capacity - used; }

    private:
        // write_5call, which calls a_publish(a_slot, previous target) once the call is known good, before its
        // bytes change.
        std::uintptr_t write_5call_publishing(std::uintptr_t a_source, std::uintptr_t a_destination,
            void (*a_publish)(void* a_slot, std::uintptr_t a_target), void* a_slot);

        // The near-memory search for jumps from [a_first, a_last): null when no block could be reserved.
        [[nodiscard]] static void* do_create(std::size_t a_size, std::uintptr_t a_first, std::uintptr_t a_last);
        [[nodiscard]] std::byte* do_allocate(std::size_t a_size);

        std::map<std::uintptr_t, std::byte*> branch5_stubs;
        std::map<std::uintptr_t, std::byte*> branch6_stubs;  // kept for six-byte branches; nothing fills it yet
        std::string name;
        releaser_type releaser;
        std::byte* memory{ nullptr };
        std::size_t capacity{ 0 };
        std::size_t used{ 0 };
    };

    // The process-wide "Default Trampoline", created on first use.
    [[nodiscard]] Trampoline& DefaultTrampoline();

    // Gives the default trampoline a_size bytes: from the host's branch pool when it grants them (never given
    // back by us), otherwise a block of its own near the game's code.
    void ReserveTrampoline(std::size_t a_size);

    // Write code memory under a temporarily widened protection that is restored afterwards. When the
    // system refuses to widen it, nothing is written, an error line is logged and the result is false.
    bool protected_write(std::uintptr_t a_address, const void* a_data, std::size_t a_count);
    bool protected_fill(std::uintptr_t a_address, std::uint8_t a_value, std::size_t a_count);

    // Writes code that the process's other threads may be running. They are all held while the bytes change,
    // at a moment when none of them is strictly inside the range or is to return into it (a thread at its first
    // byte goes on with the new code from there), and the instruction cache is flushed. Waits about two seconds
    // for such a moment; false, with nothing written and an error logged, when none came or the protection
    // could not be widened.
    [[nodiscard]] bool write_code_live(std::uintptr_t a_address, std::span<const std::uint8_t> a_bytes);

    inline bool protected_write(void* a_address, const void* a_data, std::size_t a_count)
    {
        return protected_write(reinterpret_cast<std::uintptr_t>(a_address), a_data, a_count);
    }
    inline bool protected_fill(void* a_address, std::uint8_t a_value, std::size_t a_count)
    {
        return protected_fill(reinterpret_cast<std::uintptr_t>(a_address), a_value, a_count);
    }
}
