// The four host routines of the stand-in game, with counts of every call, so a test sees exactly what the
// console lookup asked for and that every interned string was released once.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "GameRoutines.h"

extern "C" {
// Plain integers with C linkage, so that the machine code can reach them by name; counters() and
// reset_counters() go through std::atomic_ref, because a plain access beside the locked increments
// would be a data race.
std::uint64_t sandbox_stale_calls = 0;
std::uint64_t sandbox_misaligned_calls = 0;
std::uint64_t sandbox_clobbered_registers = 0;
}

namespace sandbox::game
{
    namespace
    {
        // One interned text. Entries are never freed, so a stale handle still points at valid memory and a
        // second release of it is seen and counted instead of crashing the sandbox.
        struct Entry
        {
            std::string text;
            // Looked up once, when the text is first interned; stays null when no form has this
            // editor ID.
            const Form* form{ nullptr };
            // Counts per text, not per handle: interning "Iron" twice gives two handles to one
            // Entry with refs at 2.
            std::atomic<std::int64_t> refs{ 0 };
        };

        struct Pool
        {
            std::mutex lock;
            // Handles carry raw Entry addresses, so an Entry must stay where it is: each has its
            // own allocation, which a rehash does not move, and nothing erases from the map.
            std::unordered_map<std::string, std::unique_ptr<Entry>> entries;
        };

        Pool& pool()
        {
            static Pool instance;
            return instance;
        }

        struct AtomicCounters
        {
            std::atomic<std::uint64_t> interns{ 0 };
            std::atomic<std::uint64_t> editorIDLookups{ 0 };
            std::atomic<std::uint64_t> releases{ 0 };
            std::atomic<std::uint64_t> emptyReleases{ 0 };
            std::atomic<std::uint64_t> formIDLookups{ 0 };
            std::atomic<std::uint32_t> lastFormID{ 0 };
            std::atomic<std::uint64_t> badInternFlags{ 0 };
            std::atomic<std::uint64_t> unknownReleases{ 0 };
            std::atomic<std::int64_t> live{ 0 };
        };

        AtomicCounters g_counts;

        // Enough for counts that need only be atomic; no other data is published through them.
        constexpr auto kRelaxed = std::memory_order_relaxed;

        const Entry* entry_of(const HostString* a_string) { return static_cast<const Entry*>(a_string->entry); }
    }

    Counters counters()
    {
        // Filled by position, so the order must match the members of Counters. The loads are
        // separate: while other threads call the routines, the values may come from slightly
        // different moments.
        return Counters{
            g_counts.interns.load(),
            g_counts.editorIDLookups.load(),
            g_counts.releases.load(),
            g_counts.emptyReleases.load(),
            g_counts.formIDLookups.load(),
            g_counts.lastFormID.load(),
            g_counts.badInternFlags.load(),
            g_counts.unknownReleases.load(),
            std::atomic_ref<std::uint64_t>(sandbox_misaligned_calls).load(),
            std::atomic_ref<std::uint64_t>(sandbox_clobbered_registers).load(),
            std::atomic_ref<std::uint64_t>(sandbox_stale_calls).load(),
        };
    }

    // Leaves the live count and each entry's refs alone, since handles may still be out; with live
    // zeroed, releasing one of them later would take it to -1.
    void reset_counters()
    {
        g_counts.interns = 0;
        g_counts.editorIDLookups = 0;
        g_counts.releases = 0;
        g_counts.emptyReleases = 0;
        g_counts.formIDLookups = 0;
        g_counts.lastFormID = 0;
        g_counts.badInternFlags = 0;
        g_counts.unknownReleases = 0;
        std::atomic_ref<std::uint64_t>(sandbox_misaligned_calls).store(0);
        std::atomic_ref<std::uint64_t>(sandbox_clobbered_registers).store(0);
        std::atomic_ref<std::uint64_t>(sandbox_stale_calls).store(0);
    }

    std::int64_t live_strings() { return g_counts.live.load(); }
}

using namespace sandbox::game;

extern "C" {
void sandbox_InternString_impl(HostString* a_out, const char* a_text, std::uint32_t a_flags)
{
    g_counts.interns.fetch_add(1, kRelaxed);
    if (a_flags != 0) {
        g_counts.badInternFlags.fetch_add(1, kRelaxed);
    }
    // The empty text interns to the empty handle, as the game's does.
    if (!a_text || !*a_text) {
        a_out->entry = nullptr;
        return;
    }

    auto& p = pool();
    Entry* entry = nullptr;
    {
        const std::scoped_lock guard{ p.lock };
        // A new text gets an empty slot here, so a null slot means first use; the lock keeps two
        // threads from both filling it.
        auto& slot = p.entries[a_text];
        if (!slot) {
            slot = std::make_unique<Entry>();
            slot->text = a_text;
            slot->form = find_form(std::string_view(slot->text));
        }
        entry = slot.get();
    }
    entry->refs.fetch_add(1, kRelaxed);
    g_counts.live.fetch_add(1, kRelaxed);
    a_out->entry = entry;
}

const Form* sandbox_FindFormByEditorID_impl(const HostString* a_string)
{
    g_counts.editorIDLookups.fetch_add(1, kRelaxed);
    const auto* entry = entry_of(a_string);
    return entry ? entry->form : nullptr;
}

void sandbox_ReleaseString_impl(HostString* a_string)
{
    g_counts.releases.fetch_add(1, kRelaxed);
    auto* entry = const_cast<Entry*>(entry_of(a_string));
    if (!entry) {
        g_counts.emptyReleases.fetch_add(1, kRelaxed);
        return;
    }
    // Cleared before the count is checked, so releasing the same HostString again counts as an
    // empty release; only a copy of the handle can reach the unknown-release path.
    a_string->entry = nullptr;
    auto refs = entry->refs.load(kRelaxed);
    // A compare-exchange loop instead of a plain subtraction keeps refs from going below 0. With
    // refs at 1 and two threads releasing copies, one takes it to 0; the other's exchange fails,
    // reloads 0 and counts an unknown release, leaving live untouched.
    do {
        if (refs <= 0) {
            g_counts.unknownReleases.fetch_add(1, kRelaxed);
            return;
        }
    } while (!entry->refs.compare_exchange_weak(refs, refs - 1, kRelaxed));
    g_counts.live.fetch_sub(1, kRelaxed);
}

const Form* sandbox_FindFormByFormID_impl(std::uint32_t a_formID)
{
    g_counts.formIDLookups.fetch_add(1, kRelaxed);
    // Stored before the throw below, so a throwing lookup still shows in the counters.
    g_counts.lastFormID.store(a_formID, kRelaxed);
    if (a_formID == kThrowingFormID) {
        throw GameError("form 0x0BADF00D cannot be read");
    }
    return find_form(a_formID);
}
}
