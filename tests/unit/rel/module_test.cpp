/*
 * Checks what REL::Module and detect_platform report, partly in the test's own process and partly
 * through probe programs started with run_probe, whose exit code and printed lines are compared.
 * The child processes cover what one process cannot show about itself: another path, another
 * version, or an error that ends the program. The platform tests depend on which DLLs are loaded
 * at that moment, so the one that loads a steam_api64 copy also unloads it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include "REL/Module.h"
#include "RelTestSupport.h"
#include "common/Attributes.h"

namespace
{
    using reltest::critical;
    using reltest::probe;
    using reltest::run_probe;
    using testing::HasSubstr;

    int g_written = 5;  // lives in .data
    const char* const kText = "in .rdata";

    // Serves as a sample address in the code section, and reads g_written so that code_here(1)
    // gives 1 + 5 = 6.
    QUILLFERN_NOINLINE int code_here(int a_value) { return a_value + g_written; }

    bool holds(const REL::Segment& a_segment, const void* a_address)
    {
        // The range is half open: the first byte past the segment is outside it, and a segment of
        // size 0 holds nothing.
        const auto at = reinterpret_cast<std::uintptr_t>(a_address);
        return a_segment.address() <= at && at < a_segment.address() + a_segment.size();
    }

    TEST(Module, DescribesThisProcessMainExecutable)
    {
        const auto& module = REL::Module::get();
        EXPECT_EQ(&module, &REL::Module::get());
        EXPECT_EQ(module.base(), reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)));
        EXPECT_EQ(module.version(), (REL::Version{ 1, 0, 2, 0 }));

        wchar_t path[4096]{};
        ::GetModuleFileNameW(nullptr, path, 4096);
        EXPECT_EQ(module.path(), path);

        EXPECT_TRUE(holds(module.segment(REL::Segment::text_exec), reinterpret_cast<const void*>(&code_here)));
        EXPECT_TRUE(holds(module.segment(REL::Segment::data), &g_written));
        EXPECT_TRUE(holds(module.segment(REL::Segment::rdata), kText));
        // base() of a segment is the module's base, while address() is where the segment itself
        // starts.
        EXPECT_EQ(module.segment(REL::Segment::text_exec).base(), module.base());
        // A segment this executable does not have is expected to equal a default-made one.
        EXPECT_EQ(module.segment(REL::Segment::text_write), REL::Segment{});
        EXPECT_EQ(code_here(1), 6);
    }

    TEST(Module, WithoutSteamApiThePlatformIsTheMicrosoftStore)
    {
        // Stops the test early if the DLL is already in the process, since the expectations below
        // would then mean nothing.
        ASSERT_EQ(::GetModuleHandleW(L"steam_api64"), nullptr);
        EXPECT_EQ(REL::detect_platform(), REL::Platform::msstore);
        EXPECT_EQ(REL::to_string(REL::Platform::msstore), "Microsoft Store");
        // The unidentified platform shares the Microsoft Store's text, so the text alone cannot
        // tell the two apart.
        EXPECT_EQ(REL::to_string(REL::Platform::unidentified), "Microsoft Store");
        EXPECT_EQ(REL::to_string(REL::Platform::steam), "Steam");
    }

    // The loader's rule for a name without a folder: a steam_api64.dll from any folder, in any case, makes it
    // Steam, for as long as it stays loaded.
    TEST(Module, ALoadedSteamApiOfAnyFolderOrCaseMakesItSteam)
    {
        const reltest::TempFolder temp{ L"steam api" };
        const auto copy = temp.path() / L"STEAM_API64.DLL";
        std::filesystem::copy_file(QUILLFERN_STEAM_API_DLL, copy);
        const auto module = ::LoadLibraryW(copy.c_str());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(REL::detect_platform(), REL::Platform::steam);
        ::FreeLibrary(module);
        // The answer has to follow the unload, so detect_platform may not keep its earlier result.
        EXPECT_EQ(REL::detect_platform(), REL::Platform::msstore);
    }

    // A game under a folder name outside the ANSI code page is found and its version read. (A path longer than
    // 260 characters cannot be tried here: Wine's CreateProcessW refuses to start a program from one.)
    TEST(Module, PathOutsideTheAnsiCodePage)
    {
        const reltest::TempFolder temp{ L"paths" };
        // The escapes keep the name independent of the encoding in which the compiler reads this
        // source.
        const auto folder = temp.path() / L"Spiele \u00DCbersicht \u661F\u7A7A \u0394";
        std::filesystem::create_directories(folder);
        const auto exe = folder / L"Starfield.exe";
        std::filesystem::copy_file(probe("rel_probe"), exe);

        const auto result = run_probe(exe, L"module", folder);
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_THAT(result.output, HasSubstr("path " + reltest::utf8(exe) + "\n"));
        EXPECT_THAT(result.output, HasSubstr("version 1.0.3.0\n"));
        EXPECT_THAT(result.output, HasSubstr("same object true\n"));
        EXPECT_THAT(result.output, HasSubstr("base matches true\n"));
        EXPECT_THAT(result.output, HasSubstr("code holds this routine true\n"));
    }

    TEST(Module, AnUnreadableProductVersionIsFatal)
    {
        const reltest::TempFolder temp{ L"versions" };
        // The first message stops at "0x" because the error number after it is left open; the
        // other cases give their messages through critical().
        const struct
        {
            const char* probe;
            std::string message;
        } cases[] = {
            { "rel_probe_noversion", "[critical] The game executable has no version information (error 0x" },
            { "rel_probe_noproduct", critical("The game executable's version information has no ProductVersion:\n" +
                                              reltest::utf8(probe("rel_probe_noproduct"))) },
            { "rel_probe_badversion", critical("The game executable's ProductVersion \"beta.2\" is not a build "
                                               "version (field 1 has no digits).") },
        };
        for (const auto& c : cases) {
            const auto result = run_probe(probe(c.probe), L"module", temp.path());
            EXPECT_EQ(result.exitCode, 1u) << c.probe << "\n" << result.output;
            EXPECT_THAT(result.output, HasSubstr(c.message)) << c.probe;
            // The probe prints "same object" right after its first Module::get(), so its absence
            // shows that the process ended inside that call.
            EXPECT_THAT(result.output, testing::Not(HasSubstr("same object"))) << c.probe;
        }
    }
}
