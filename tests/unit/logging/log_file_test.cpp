// Through the sandbox: the log file a real start of the plug-in leaves in the Documents folder. Each case gets
// its own world and its own Documents folder, pointed to through the registry of the tests' private prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <windows.h>

#include <spdlog/sinks/basic_file_sink.h>

#include "DebuggedRun.h"
#include "DocumentsFolder.h"
#include "PluginInfo.h"
#include "World.h"

namespace
{
    namespace fs = std::filesystem;
    using logtests::DocumentsFolder;
    using testsupport::World;

    // The plug-in's first line, with the version the build gave it.
    const std::string kStartText = std::string("Quillfern v") + PluginInfo::kVersionText;

    // "[%T.%e] [%=5t] [%L] %v"
    const std::regex kLine{ R"(\[(\d{2}):(\d{2}):(\d{2})\.(\d{3})\] \[( *)(\d+)( *)\] \[([TDIWEC])\] (.*))" };

    struct LogLine
    {
        int millisecondOfDay;
        char level;
        std::string text;
    };

    struct LogFile
    {
        bool exists{ false };
        std::vector<std::string> raw;  // without their CR LF
        std::vector<LogLine> lines;    // the ones that match the pattern
    };

    LogFile read_log(const fs::path& a_path)
    {
        LogFile log;
        std::error_code ec;
        log.exists = fs::is_regular_file(a_path, ec);
        const auto text = testsupport::read_file(a_path);
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find("\r\n", start);
            if (end == std::string::npos) {
                log.raw.push_back(text.substr(start) + "<no CR LF>");
                break;
            }
            log.raw.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        for (const auto& line : log.raw) {
            std::smatch m;
            if (!std::regex_match(line, m, kLine)) {
                continue;
            }
            // the thread ID is centred in at least five characters
            const auto digits = m[6].length();
            const auto pad = digits < 5 ? 5 - digits : 0;
            if (m[5].length() != pad / 2 || m[7].length() != pad - pad / 2) {
                continue;
            }
            const auto ms = ((std::stoi(m[1]) * 60 + std::stoi(m[2])) * 60 + std::stoi(m[3])) * 1000 + std::stoi(m[4]);
            log.lines.push_back(LogLine{ ms, m[8].str()[0], m[9] });
        }
        return log;
    }

    int local_millisecond_of_day()
    {
        SYSTEMTIME t{};
        ::GetLocalTime(&t);
        return ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
    }

    std::string dump(const LogFile& a_log)
    {
        std::string text;
        for (const auto& line : a_log.raw) {
            text += line + "\n";
        }
        return text;
    }

    // Whether a_text is a_pattern, where each '*' in the pattern stands for any run of characters.
    bool like(const std::string& a_pattern, const std::string& a_text)
    {
        std::string regex;
        for (const char c : a_pattern) {
            if (c == '*') {
                regex += ".*";
            } else {
                if (std::string_view(R"(.^$|()[]{}+?\)").find(c) != std::string_view::npos) {
                    regex += '\\';
                }
                regex += c;
            }
        }
        return std::regex_match(a_text, std::regex(regex));
    }

    // What every good start of the sandbox's Steam edition logs first; the paths and timings vary.
    const std::vector<std::pair<char, std::string>> kStart{ { 'I', kStartText },
        { 'I', "Game version 1.14.70.0, Steam edition, executable *\\StarfieldSandbox.exe" },
        { 'I',
            "Address library *\\versionlib-1-14-70-0.bin: 505 entries, shared table made by this plug-in in * ms" } };
    const std::pair<char, std::string> kPoolTrampoline{ 'I',
        "Trampoline: 64 bytes at 0x* from the extender's branch pool" };
    const std::pair<char, std::string> kHooked{ 'I', "Console hook installed in GetReferencedObject at 0x*" };

    std::vector<std::pair<char, std::string>> start_then(std::vector<std::pair<char, std::string>> a_more)
    {
        auto lines = kStart;
        lines.insert(lines.end(), a_more.begin(), a_more.end());
        return lines;
    }

    std::size_t count(const std::string& a_text, const std::string& a_part)
    {
        std::size_t n = 0;
        for (auto at = a_text.find(a_part); at != std::string::npos; at = a_text.find(a_part, at + 1)) {
            ++n;
        }
        return n;
    }

    // A world whose Documents folder is a fresh one inside it (no "My Games" yet).
    class LogWorld : public testing::Test
    {
    protected:
        void start(const std::string& a_name, const std::wstring& a_documents = L"Documents")
        {
            ASSERT_TRUE(logtests::in_private_prefix()) << "run through CTest: these tests need their own Wine prefix";
            world_.emplace(a_name);
            fs::create_directories(world_->root() / a_documents);
            documents_.emplace(world_->root() / a_documents);
        }

        void add_fatal_probe() const
        {
            fs::copy_file(testsupport::from_build_path(QUILLFERN_FATAL_PROBE_DLL),
                world_->plugins() / L"QuillfernFatalProbe.dll");
        }

        [[nodiscard]] fs::path log_path(const wchar_t* a_name = L"Quillfern.log") const
        {
            return documents_->logs() / a_name;
        }

        void TearDown() override
        {
            documents_.reset();
            world_.reset();
        }

        std::optional<World> world_;
        std::optional<DocumentsFolder> documents_;
    };

    struct StartCase
    {
        const char* name;
        const wchar_t* arguments;
        std::vector<std::pair<char, std::string>> lines;
        std::size_t listeners;  // how many listeners the message 0 reached
    };

    void PrintTo(const StartCase& a_case, std::ostream* a_out) { *a_out << a_case.name; }

    class EveryStart : public LogWorld, public testing::WithParamInterface<StartCase>
    {};

    TEST_P(EveryStart, WritesItsLinesInThePatternAndNothingElse)
    {
        const auto& c = GetParam();
        start(std::string("start-") + c.name);
        const auto before = local_millisecond_of_day();
        const auto result = world_->run(std::wstring(c.arguments) + L" --send 0");
        const auto after = local_millisecond_of_day();

        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_NE(result.output.find("SFSEPlugin_Load returned true"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("message 0 delivered to " + std::to_string(c.listeners) + " listener(s)"),
            std::string::npos)
            << result.output;

        // the folders are made on the way, and every line of the file is one of ours in the pattern
        const auto log = read_log(log_path());
        ASSERT_TRUE(log.exists) << result.output;
        ASSERT_EQ(log.lines.size(), log.raw.size()) << dump(log);
        ASSERT_EQ(log.lines.size(), c.lines.size()) << dump(log);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(log.lines[i].level, c.lines[i].first) << log.raw[i];
            EXPECT_TRUE(like(c.lines[i].second, log.lines[i].text)) << log.raw[i] << "\nwanted: " << c.lines[i].second;
            // local time of writing, give or take a clock tick (skipped across midnight)
            if (before <= after) {
                EXPECT_GE(log.lines[i].millisecondOfDay, before - 1000) << log.raw[i];
                EXPECT_LE(log.lines[i].millisecondOfDay, after + 1000) << log.raw[i];
            }
            // once set up, the plug-in's lines go to the file, not to the host's console
            EXPECT_EQ(result.output.find(log.lines[i].text), std::string::npos) << result.output;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(documents_->logs()), fs::directory_iterator{}), 1);
    }

    INSTANTIATE_TEST_SUITE_P(LogFile, EveryStart,
        testing::Values(StartCase{ "plain", L"", start_then({ kPoolTrampoline, kHooked }), 1 },
            StartCase{ "out-of-date", L"--interface-version 1=2 --interface-version 4=2",
                start_then({ { 'W', "interface definition is out of date" },
                    { 'I', "SFSE messaging interface is version 2; the newest this plug-in knows is version 1" },
                    { 'W', "interface definition is out of date" },
                    { 'I', "SFSE task interface is version 2; the newest this plug-in knows is version 1" },
                    kPoolTrampoline, kHooked }),
                1 },
            StartCase{ "refused", L"--refuse-listener",
                start_then({ kPoolTrampoline, { 'E', "Failed to register messaging listener for SFSE" } }), 0 },
            StartCase{ "no-messaging", L"--no-messaging",
                start_then({ kPoolTrampoline,
                    { 'E', "SFSE offers no messaging interface: messaging listener for SFSE not registered" } }),
                0 }),
        [](const testing::TestParamInfo<StartCase>& a_info) {
            std::string name = a_info.param.name;
            std::replace(name.begin(), name.end(), '-', '_');
            return name;
        });

    TEST_F(LogWorld, AnAttachedDebuggerGetsEachLineAsTheFileHasIt)
    {
        start("debugger");
        const auto sandbox = (world_->root() / L"StarfieldSandbox.exe").wstring();
        const auto result = logtests::run_debugged(L"\"" + sandbox + L"\" --refuse-listener --interface-version 1=2",
            world_->root());

        EXPECT_EQ(result.exitCode, 0u) << result.output;
        const auto log = read_log(log_path());
        ASSERT_EQ(log.lines.size(), kStart.size() + 4) << dump(log);
        // one debugger string per line, formatted exactly as in the file, CR LF included
        std::vector<std::string> expected;
        for (const auto& line : log.raw) {
            expected.push_back(line + "\r\n");
        }
        EXPECT_EQ(result.debugOutput, expected);
    }

    TEST_F(LogWorld, EachStartEmptiesTheFileOfTheLastOne)
    {
        start("truncate");
        fs::create_directories(documents_->logs());
        {
            std::ofstream stale(log_path(), std::ios::binary);
            for (int i = 0; i < 200; ++i) {
                stale << "[00:00:00.000] [ 1   ] [I] stale line from an earlier start\r\n";
            }
        }

        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const auto result = world_->run();
            EXPECT_EQ(result.exitCode, 0u) << result.output;
            const auto log = read_log(log_path());
            ASSERT_EQ(log.raw.size(), kStart.size() + 1) << dump(log);
            ASSERT_EQ(log.lines.size(), kStart.size() + 1) << dump(log);
            EXPECT_EQ(log.lines[0].text, kStartText);
        }
    }

    TEST_F(LogWorld, UserFolderOutsideTheAnsiCodePageGetsItsLogToo)
    {
        // Cyrillic, Greek and CJK letters together: no single ANSI code page holds them all.
        const std::wstring name = L"Документы Έγγραφα 文档";
        BOOL lossy = FALSE;
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, nullptr, 0, nullptr, &lossy);
        ASSERT_TRUE(lossy) << "the ANSI code page " << ::GetACP() << " holds the whole name: the case shows nothing";

        start("wide", name);
        const auto result = world_->run(L"--send 0");

        EXPECT_EQ(result.exitCode, 0u) << result.output;
        const auto log = read_log(log_path());
        ASSERT_TRUE(log.exists) << result.output;
        ASSERT_EQ(log.lines.size(), kStart.size() + 2) << dump(log);
        EXPECT_EQ(log.lines[0].text, kStartText);
        EXPECT_EQ(result.output.find("failed to open log file"), std::string::npos) << result.output;
    }

    TEST_F(LogWorld, FileThatCannotBeCreatedStopsNothing)
    {
        // A folder in the file's place: even an administrator cannot open it as a file.
        start("blocked");
        fs::create_directories(log_path());
        fs::create_directories(log_path(L"FatalProbe.log"));
        const std::regex failure{ R"(\[error\] \[Log\.cpp:\d+\] failed to open log file: .*Quillfern\.log.*)" };

        // the game goes on and the plug-in works: listener registered, message delivered
        auto result = world_->run(L"--send 0");
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_TRUE(std::regex_search(result.output, failure)) << result.output;
        EXPECT_EQ(count(result.output, "failed to open log file"), 1u) << result.output;
        // The reason reads as spdlog's own file sink gives it for such a path.
        std::string reason;
        try {
            spdlog::sinks::basic_file_sink_mt sink(log_path().wstring(), true);
        } catch (const spdlog::spdlog_ex& e) {
            reason = e.what();
        }
        const auto tail = reason.find(" for writing: ");
        ASSERT_NE(tail, std::string::npos) << reason;
        EXPECT_NE(result.output.find("failed to open log file: Failed opening file "), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("Quillfern.log" + reason.substr(tail) + "\n"), std::string::npos)
            << result.output << "\nspdlog: " << reason;
        EXPECT_NE(result.output.find("SFSEPlugin_Load returned true"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("message 0 delivered to 1 listener(s)"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("sandbox: done"), std::string::npos) << result.output;
        EXPECT_TRUE(fs::is_directory(log_path()));

        // a fatal report still shows its box and ends the game
        add_fatal_probe();
        result = world_->run(L"--send 0");
        EXPECT_EQ(result.exitCode, 1u) << result.output;
        const auto box = testsupport::find_box(result.output);
        ASSERT_TRUE(box.shown) << result.output;
        EXPECT_EQ(box.caption, "QuillfernFatalProbe.dll");
        EXPECT_TRUE(std::regex_match(box.text, std::regex(R"(.*fatal_probe\.cpp\(\d+\): probe stops the game)")))
            << box.text;
        EXPECT_EQ(result.output.find("sandbox: done"), std::string::npos) << result.output;
    }

    TEST_F(LogWorld, FatalReportAfterTheSetUpLeavesItsLineInTheFile)
    {
        start("fatal");
        add_fatal_probe();
        const auto result = world_->run(L"--send 0");

        EXPECT_EQ(result.exitCode, 1u) << result.output;
        ASSERT_TRUE(testsupport::find_box(result.output).shown) << result.output;
        // flushed before the box: the process was ended without any clean-up
        const auto probe = read_log(log_path(L"FatalProbe.log"));
        ASSERT_EQ(probe.lines.size(), 6u) << dump(probe);
        EXPECT_EQ(probe.lines[0].text, "FatalProbe v1.2.3.4");
        // the probe comes second and finds the table Quillfern made
        EXPECT_TRUE(like("Address library *: 505 entries, shared table found made by another plug-in in * ms",
            probe.lines[2].text))
            << dump(probe);
        // the thread's contexts still open, outermost first; not the one that ended, not another thread's
        EXPECT_EQ(probe.lines[3].level, 'E');
        EXPECT_EQ(probe.lines[3].text, "the probe's outer context");
        EXPECT_EQ(probe.lines[4].level, 'E');
        EXPECT_EQ(probe.lines[4].text, "the probe's inner context");
        EXPECT_EQ(probe.lines[5].level, 'C');
        EXPECT_EQ(probe.lines[5].text, "probe stops the game");
        EXPECT_EQ(result.output.find("[critical]"), std::string::npos) << result.output;

        // each plug-in's logger is its own: Quillfern's file holds none of the probe's lines
        const auto own = read_log(log_path());
        ASSERT_EQ(own.lines.size(), kStart.size() + 1) << dump(own);
        EXPECT_EQ(own.lines[0].text, kStartText);
    }

    // A std::terminate inside a plug-in ends in the framework's report, not in the library's handler (which
    // prints "terminate called after throwing ..." and aborts with status 3): the box, its line in the plug-in's
    // log, exit code 1.
    TEST_F(LogWorld, TerminateInsideAPluginEndsInItsFatalReport)
    {
        struct Case
        {
            const char* how;
            const char* message;
        };
        const Case cases[] = {
            { "exception",
                "QuillfernTerminateProbe.dll stopped on an exception that it did not catch: the probe's own message" },
            { "other",
                "QuillfernTerminateProbe.dll stopped on an exception that it did not catch, of a type that carries "
                "no message" },
            { "none", "QuillfernTerminateProbe.dll stopped: std::terminate was called with no exception in flight" },
        };
        for (const auto& c : cases) {
            start(std::string("terminate-") + c.how);
            fs::copy_file(testsupport::from_build_path(QUILLFERN_TERMINATE_PROBE_DLL),
                world_->plugins() / L"QuillfernTerminateProbe.dll");
            ::SetEnvironmentVariableA("QUILLFERN_TERMINATE_PROBE", c.how);
            const auto result = world_->run();
            ::SetEnvironmentVariableA("QUILLFERN_TERMINATE_PROBE", nullptr);

            EXPECT_EQ(result.exitCode, 1u) << c.how << "\n" << result.output;
            const auto box = testsupport::find_box(result.output);
            ASSERT_TRUE(box.shown) << c.how << "\n" << result.output;
            EXPECT_EQ(box.caption, "QuillfernTerminateProbe.dll") << c.how;
            EXPECT_TRUE(
                box.text.starts_with("common/Diagnostics.cpp(") && box.text.ends_with(std::string("): ") + c.message))
                << c.how << "\n"
                << box.text;
            EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << c.how << "\n" << result.output;
            const auto probe = read_log(log_path(L"TerminateProbe.log"));
            ASSERT_FALSE(probe.lines.empty()) << c.how << "\n" << dump(probe);
            EXPECT_EQ(probe.lines.back().level, 'C') << c.how;
            EXPECT_EQ(probe.lines.back().text, c.message) << c.how;
            TearDown();
        }
    }

    // Threads that fail at once: the first report is the only one, its thread's context and critical line in
    // the file and its box on the screen; the others, raised while it was under way (the probe holds the first
    // report until they are), wait for the end of the process and leave nothing.
    TEST_F(LogWorld, FatalReportsFromSeveralThreadsAtOnceShowTheFirstAlone)
    {
        start("fatal-threads");
        add_fatal_probe();
        ::SetEnvironmentVariableW(L"QUILLFERN_FATAL_PROBE_THREADS", L"8");
        const auto result = world_->run(L"--send 0");
        ::SetEnvironmentVariableW(L"QUILLFERN_FATAL_PROBE_THREADS", nullptr);
        EXPECT_EQ(result.exitCode, 1u) << result.output;

        const auto probe = read_log(log_path(L"FatalProbe.log"));
        std::vector<std::pair<char, std::string>> reported;
        for (const auto& line : probe.lines) {
            if (line.level == 'E' || line.level == 'C') {
                reported.emplace_back(line.level, line.text);
            }
        }
        EXPECT_EQ(
            std::count_if(reported.begin(), reported.end(), [](const auto& a_line) { return a_line.first == 'C'; }), 1)
            << dump(probe);
        ASSERT_EQ(count(result.output, "sandbox: box caption:"), 1u) << result.output;
        const auto box = testsupport::find_box(result.output);
        std::smatch first;
        ASSERT_TRUE(std::regex_match(box.text, first,
            std::regex(R"(.*fatal_probe\.cpp\(\d+\): probe thread (\d) stops the game)")))
            << box.text;
        EXPECT_EQ(reported,
            (std::vector<std::pair<char, std::string>>{ { 'E', "thread " + first[1].str() + "'s context" },
                { 'C', "probe thread " + first[1].str() + " stops the game" } }))
            << dump(probe);
    }

    TEST_F(LogWorld, DocumentsFolderThatCannotBeFoundStopsNothing)
    {
        start("no-documents", L"Documents");
        fs::remove_all(documents_->path());

        // the error and all later lines go to the logger in place (the host's console here), nothing is created
        auto result = world_->run(L"--send 0");
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_EQ(count(result.output, "failed to get known folder path"), 1u) << result.output;
        EXPECT_TRUE(std::regex_search(result.output,
            std::regex(R"(\[error\] \[Log\.cpp:\d+\] failed to get known folder path\n)"
                       R"(.*\[info\] \[API\.cpp:\d+\] )" +
                       std::regex_replace(kStartText, std::regex(R"(\.)"), R"(\.)") + "\n")))
            << result.output;
        EXPECT_NE(result.output.find("SFSEPlugin_Load returned true"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("message 0 delivered to 1 listener(s)"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(documents_->path()));

        // a fatal report still shows its box; its critical line goes to the console
        add_fatal_probe();
        result = world_->run(L"--send 0");
        EXPECT_EQ(result.exitCode, 1u) << result.output;
        EXPECT_TRUE(testsupport::find_box(result.output).shown) << result.output;
        EXPECT_NE(result.output.find("[critical] [fatal_probe.cpp:"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(documents_->path()));
    }
}
