// In-process: what the log calls hand to spdlog, and the folder lookup against the real known-folder API.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "DocumentsFolder.h"
#include "RecordingSink.h"
#include "SFSE/API.h"
#include "SFSE/Interfaces.h"
#include "SFSE/Logger.h"
#include "common/SourceLocation.h"

namespace
{
    // Counts how often it is formatted.
    struct Counted
    {
        // A pointer, so that copies count into the same total and the const format function can
        // still raise it.
        int* formats;
    };
}

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view>
{
    auto format(const Counted& a_counted, fmt::format_context& a_ctx) const
    {
        ++*a_counted.formats;
        return fmt::formatter<std::string_view>::format("counted", a_ctx);
    }
};

namespace
{
    using logtests::RecordedLog;
    namespace fs = std::filesystem;

    bool ends_with(const std::string& a_text, std::string_view a_end)
    {
        // The size check comes first, since the subtraction would wrap round for a text shorter
        // than the ending.
        return a_text.size() >= a_end.size() && a_text.compare(a_text.size() - a_end.size(), a_end.size(), a_end) == 0;
    }

    TEST(LogCalls, EveryLevelCarriesTheCallersSourceLocation)
    {
        const RecordedLog log;
        const std::string_view name = "Quillfern";
        // Compilers spell a function's name differently (bare or the whole signature): take it here.
        const std::string here = common::source_location::current().function_name();
        // The six calls below must stay on consecutive lines, one line each: record i is expected
        // at first + i, so the critical call, i = 5, at first + 5. A blank or wrapped line among
        // them breaks the test.
        const int first = __LINE__ + 1;
        SFSE::log::trace("trace {}", 0);
        SFSE::log::debug("debug {}", std::string("one"));
        SFSE::log::info("{} v{}", name, SFSE::GetPluginVersion());
        SFSE::log::warn("plain text with {{braces}}");
        SFSE::log::error("0x{:08X}", 0x1234u);
        // 25.0 becomes 25.00, already five characters wide, so the zero padding in 05.2f adds
        // nothing.
        SFSE::log::critical("{} => {}B / {}B ({:05.2f}%)", "name", 16, 64, 25.0);

        const auto records = log.records();
        const struct
        {
            spdlog::level::level_enum level;
            const char* text;
        } expected[] = {
            { spdlog::level::trace, "trace 0" },
            { spdlog::level::debug, "debug one" },
            { spdlog::level::info, "Quillfern v0.0.0.0" },
            { spdlog::level::warn, "plain text with {braces}" },
            { spdlog::level::err, "0x00001234" },
            { spdlog::level::critical, "name => 16B / 64B (25.00%)" },
        };
        ASSERT_EQ(records.size(), std::size(expected));
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(expected[i].text);
            EXPECT_EQ(records[i].level, expected[i].level);
            EXPECT_EQ(records[i].text, expected[i].text);
            EXPECT_EQ(records[i].file, __FILE__);
            EXPECT_EQ(records[i].line, first + static_cast<int>(i));
            EXPECT_EQ(records[i].function, here);
        }
    }

    TEST(LogCalls, ArgumentsAreFormattedOnlyForLinesWrittenAndFormatErrorsStayInTheLog)
    {
        const RecordedLog log;
        auto& logger = *spdlog::default_logger_raw();
        // The recording logger starts at trace; at info the debug call below is dropped before its
        // argument is formatted.
        logger.set_level(spdlog::level::info);
        std::vector<std::string> errors;
        logger.set_error_handler([&](const std::string& a_error) { errors.push_back(a_error); });
        int formats = 0;
        const Counted counted{ &formats };

        SFSE::log::debug("below the level {}", counted);
        EXPECT_EQ(formats, 0);
        SFSE::log::info("lvalue {} and temporary {}", counted, Counted{ &formats });
        // One for each of the two arguments; formatting the line twice would give 4.
        EXPECT_EQ(formats, 2);
        // A format that does not fit its arguments is spdlog's error, reported to its handler, and the game goes on.
        const int error_line = __LINE__ + 1;
        // fmt::runtime moves the format check from compile time to run time. The second {} has no
        // argument, so formatting throws inside spdlog, which catches it.
        EXPECT_NO_THROW(SFSE::log::warn(fmt::runtime("{} {}"), 1));
        SFSE::log::error("after the error");

        const auto records = log.records();
        // Four calls leave two records: the debug line is below the level, and the misfit line
        // goes to the error handler instead.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].text, "lvalue counted and temporary counted");
        EXPECT_EQ(records[1].text, "after the error");
        ASSERT_EQ(errors.size(), 1u);
        // spdlog adds the call's file and line to the message, which is why error_line is taken
        // just above the call.
        EXPECT_EQ(errors[0], fmt::format("argument not found [{}({})]", __FILE__, error_line));
    }

    // The host's register-listener slot, recording what it was given.
    struct ListenerSlot
    {
        // Static members, because the interface takes a plain function pointer, which has no
        // object to record into.
        static inline bool accept = true;
        static inline int calls = 0;
        static inline SFSE::PluginHandle handle = 0;
        static inline std::string sender;
        static inline SFSE::MessagingInterface::EventCallback listener = nullptr;

        static bool registerListener(SFSE::PluginHandle a_handle, const char* a_sender,
            SFSE::MessagingInterface::EventCallback a_listener)
        {
            ++calls;
            handle = a_handle;
            sender = a_sender;
            listener = a_listener;
            return accept;
        }
    };

    void some_listener(SFSE::MessagingInterface::Message*) {}

    TEST(LogCalls, RegisterListenerLogsOnlyARefusalFromItsOwnCallSite)
    {
        const SFSE::MessagingInterface messaging{ 1, &ListenerSlot::registerListener };
        for (const bool accept : { true, false }) {
            SCOPED_TRACE(accept ? "accepted" : "refused");
            ListenerSlot::accept = accept;
            // Back to zero each round: in the second round the other fields still hold the first
            // round's values, and only a count of 1 shows that they were written anew.
            ListenerSlot::calls = 0;
            const RecordedLog log;

            EXPECT_EQ(messaging.RegisterListener("SFSE", &some_listener), accept);

            EXPECT_EQ(ListenerSlot::calls, 1);
            EXPECT_EQ(ListenerSlot::handle, SFSE::GetPluginHandle());
            EXPECT_EQ(ListenerSlot::sender, "SFSE");
            EXPECT_EQ(ListenerSlot::listener, &some_listener);
            const auto records = log.records();
            if (accept) {
                EXPECT_TRUE(records.empty());
                continue;
            }
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, spdlog::level::err);
            EXPECT_EQ(records[0].text, "Failed to register messaging listener for SFSE");
            // The location is the framework's own source, not this test. Only the end is compared,
            // as the directory part depends on how the build names the file.
            EXPECT_TRUE(ends_with(records[0].file, "Interfaces.cpp")) << records[0].file;
            EXPECT_GT(records[0].line, 0);
            EXPECT_NE(records[0].function.find("RegisterListener"), std::string::npos) << records[0].function;
        }
    }

    class LogDirectory : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // A failure here skips the test body, so DocumentsFolder is not reached and does not
            // throw.
            ASSERT_TRUE(logtests::in_private_prefix()) << "run through CTest: these tests need their own Wine prefix";
            root_ = fs::temp_directory_path() / ("quillfern-logdir-" + std::to_string(::GetCurrentProcessId()));
            // Process IDs are reused, so a folder of this name may remain from an earlier run that
            // was cut short.
            fs::remove_all(root_);
            fs::create_directories(root_ / L"Documents");
        }
        void TearDown() override
        {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
        fs::path root_;
    };

    TEST_F(LogDirectory, IsTheLogsFolderUnderDocumentsAndIsNotCreated)
    {
        // A local of the test body: its destructor puts the registry value back before TearDown
        // removes the folder it names.
        const logtests::DocumentsFolder documents{ root_ / L"Documents" };
        const RecordedLog log;

        const auto folder = SFSE::log::log_folder();
        const auto path = SFSE::log::log_directory();

        ASSERT_TRUE(folder.has_value());
        EXPECT_EQ(*folder, (root_ / L"Documents").wstring() + L"\\My Games\\Starfield\\SFSE\\Logs");
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(path->wstring(), *folder);
        // Looking at the topmost missing folder is enough: nothing below it can exist without it.
        EXPECT_FALSE(fs::exists(root_ / L"Documents" / L"My Games"));
        EXPECT_TRUE(log.records().empty());
    }

    TEST_F(LogDirectory, DocumentsFolderThatCannotBeFoundGivesNothingAndOneError)
    {
        // Wine's known-folder lookup fails for a Documents folder that does not exist, as Windows does.
        const logtests::DocumentsFolder documents{ root_ / L"gone" };
        const RecordedLog log;

        EXPECT_FALSE(SFSE::log::log_directory().has_value());

        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, spdlog::level::err);
        EXPECT_EQ(records[0].text, "failed to get known folder path");
        EXPECT_TRUE(ends_with(records[0].file, "Log.cpp")) << records[0].file;
        // The test calls log_directory, yet the one record names log_folder: the inner lookup
        // reports the failure and the outer function adds no error of its own.
        EXPECT_NE(records[0].function.find("log_folder"), std::string::npos) << records[0].function;
        EXPECT_FALSE(fs::exists(root_ / L"gone"));
    }
}
