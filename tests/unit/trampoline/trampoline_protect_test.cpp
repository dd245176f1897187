// Writes into pages the process may not write to, under a protection that is widened and then restored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "LogCapture.h"
#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"

namespace
{
    using namespace trampoline_test;

    // A page of this program's own read-only data, as the loader mapped it.
    alignas(4096) const std::uint8_t kImageReadOnly[8192] = { 1, 2, 3, 4, 5, 6, 7, 8 };

    // Owns one VirtualAlloc reservation and frees it at the end of the scope, also when an ASSERT
    // leaves the test early. The size is 0 because MEM_RELEASE takes back the whole reservation.
    struct Page
    {
        void* memory;
        ~Page() { ::VirtualFree(memory, 0, MEM_RELEASE); }
    };

    TEST(ProtectedWrite, WritesReadOnlyPagesAndRestoresTheirProtection)
    {
        struct Case
        {
            const char* what;
            DWORD protection;
        };
        for (const auto& c : { Case{ "read-only", PAGE_READONLY }, Case{ "execute-read", PAGE_EXECUTE_READ } }) {
            SCOPED_TRACE(c.what);
            const Page page{ ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, c.protection) };
            ASSERT_NE(page.memory, nullptr);
            // Well inside the page, so that the bytes on both sides can be read too. Fresh pages
            // are zero, so the 0 before and after the four written bytes shows that nothing
            // spilled over.
            const auto address = reinterpret_cast<std::uintptr_t>(page.memory) + 100;
            const std::uint8_t bytes[] = { 0xDE, 0xAD, 0xBE, 0xEF };
            EXPECT_TRUE(SFSE::protected_write(address, bytes, sizeof(bytes)));
            EXPECT_EQ(bytes_at(address - 1, 6), (std::vector<std::uint8_t>{ 0, 0xDE, 0xAD, 0xBE, 0xEF, 0 }));
            EXPECT_EQ(query(address).Protect, c.protection);
        }

        // An image page of this program: Wine shows it as PAGE_EXECUTE_WRITECOPY while widened, and it must
        // read as plain read-only again afterwards.
        const auto image = reinterpret_cast<std::uintptr_t>(&kImageReadOnly[4096]);
        // Taken before the write, as the protection to come back to. The checks on it make sure
        // that the page really is mapped from the image and was plain read-only to begin with.
        const auto before = query(image);
        ASSERT_EQ(before.Type, static_cast<DWORD>(MEM_IMAGE));
        const std::uint8_t value = 0x5A;
        EXPECT_TRUE(SFSE::protected_write(image, &value, 1));
        // Read back through the address and not through the array's name, since the compiler may
        // assume that a const array keeps its values. The 0 behind it is the array's own: only its
        // first 8 elements are set.
        EXPECT_EQ(bytes_at(image, 2), (std::vector<std::uint8_t>{ 0x5A, 0 }));
        EXPECT_EQ(query(image).Protect, before.Protect);
        EXPECT_EQ(before.Protect, static_cast<DWORD>(PAGE_READONLY));
    }

    TEST(ProtectedWrite, FillChangesExactlyTheGivenBytes)
    {
        const Page page{ ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) };
        ASSERT_NE(page.memory, nullptr);
        auto* bytes = static_cast<std::uint8_t*>(page.memory);
        for (int i = 0; i < 4096; ++i) {
            // Neighbouring bytes differ, so a fill that is off by one shows up. The pattern gives
            // 0x90 at 313 and next at 569, so each of the bytes 333 to 379 really has to change.
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        std::vector<std::uint8_t> expected(bytes, bytes + 4096);
        // The end is exclusive: 333 + 47 = 380.
        std::fill(expected.begin() + 333, expected.begin() + 380, std::uint8_t{ 0x90 });
        DWORD old = 0;
        // Made read-only for data after the pattern is in; the test could not write it otherwise.
        ASSERT_TRUE(::VirtualProtect(page.memory, 4096, PAGE_EXECUTE_READ, &old));

        EXPECT_TRUE(SFSE::protected_fill(reinterpret_cast<std::uintptr_t>(bytes) + 333, 0x90, 47));
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4096), expected);
        EXPECT_EQ(query(reinterpret_cast<std::uintptr_t>(bytes)).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
    }

    // A view of a read-only section: readable, but the system refuses to make it writable.
    class RefusedProtection : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Backed by the paging file, not by a file on disk, so its bytes start as zeros. The
            // tests rely on that when they check that nothing was written.
            section_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
            ASSERT_NE(section_, nullptr);
            view_ = ::MapViewOfFile(section_, FILE_MAP_READ, 0, 0, 0);
            ASSERT_NE(view_, nullptr);
            address_ = reinterpret_cast<std::uintptr_t>(view_) + 16;
            // Learn the system's own code for the refusal, to compare the logged line with.
            DWORD old = 0;
            // A failed ASSERT here skips the test body, which would prove nothing if the system
            // allowed the change. TearDown still runs, hence its null checks.
            ASSERT_FALSE(::VirtualProtect(view_, 5, PAGE_EXECUTE_READWRITE, &old));
            code_ = ::GetLastError();
        }
        void TearDown() override
        {
            if (view_) {
                ::UnmapViewOfFile(view_);
            }
            if (section_) {
                ::CloseHandle(section_);
            }
        }

        // The line logged for a refused write of a_count bytes at address_; the error code is
        // padded to eight hex digits.
        [[nodiscard]] std::string refusal(std::size_t a_count) const
        {
            return fmt::format("[E] VirtualProtect failed with code: 0x{:08X} for {} bytes at 0x{:X}", code_, a_count,
                address_);
        }

        HANDLE section_{ nullptr };
        void* view_{ nullptr };
        std::uintptr_t address_{ 0 };
        DWORD code_{ 0 };
    };

    TEST_F(RefusedProtection, WritesNothingAndSaysSo)
    {
        const testsupport::LogCapture log;
        const std::uint8_t bytes[] = { 1, 2, 3 };
        EXPECT_FALSE(SFSE::protected_write(address_, bytes, sizeof(bytes)));
        EXPECT_FALSE(SFSE::protected_fill(reinterpret_cast<void*>(address_), 0x90, 47));  // the pointer form
        // Covers the longer of the two refused writes, and with it the shorter one.
        EXPECT_EQ(bytes_at(address_, 47), std::vector<std::uint8_t>(47, 0));
        EXPECT_EQ(log.lines(), (std::vector<std::string>{ refusal(3), refusal(47) }));
        EXPECT_EQ(query(address_).Protect, static_cast<DWORD>(PAGE_READONLY));
    }

    TEST_F(RefusedProtection, BranchSaysSoAndStillTakesAndWritesItsStub)
    {
        SFSE::Trampoline trampoline{ "Refused" };
        // Placed near the view so that the branch is in reach and the refusal can only come from
        // the protection. Capture starts after this call, which keeps its own log output out of
        // the comparison.
        trampoline.create(64, view_);
        const testsupport::LogCapture log;
        EXPECT_FALSE(trampoline.write_5branch(address_, 0x1234));
        // 0, not the previous target: the zeros at the source would read as a rel32 of 0, address_ + 5
        EXPECT_EQ(trampoline.write_jump(address_, 0x1234), 0u);
        // The refused count is 47, not 5: the jump and the filler behind it go in as one write, so
        // a refusal cannot leave half of it.
        EXPECT_FALSE(trampoline.write_jump_over(address_, 0x1234, 47));
        EXPECT_EQ(bytes_at(address_, 47), std::vector<std::uint8_t>(47, 0));
        // jmp qword [rip + 0], 6 bytes, followed by the 8-byte target, low byte first: 0x1234
        // starts with 34 12. Together they are the 14 bytes of a stub.
        EXPECT_EQ(bytes_at(reinterpret_cast<std::uintptr_t>(trampoline.get_memory()), 8),
            (std::vector<std::uint8_t>{ 0xFF, 0x25, 0, 0, 0, 0, 0x34, 0x12 }));
        // Three calls but one stub: they share the target 0x1234, and the stub stays in use
        // although the first branch was refused. For the same reason the usage line is logged
        // once.
        EXPECT_EQ(trampoline.get_used(), 14u);
        EXPECT_EQ(log.lines(),
            (std::vector<std::string>{ "[D] Refused => 14B / 64B (21.88%)", refusal(5), refusal(5), refusal(47) }));
    }
}
