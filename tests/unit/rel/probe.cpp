// A stand-in game executable for scenarios that may end the process: it runs one REL operation and prints
// what it learned, and any fatal report's message arrives on standard output through the default logger.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "REL/IDDatabase.h"
#include "REL/Module.h"
#include "REL/ProductVersion.h"
#include "REL/Relocation.h"

namespace
{
    std::string utf8(const std::wstring& a_text)
    {
        const auto length = ::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()),
            nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()), out.data(), length,
            nullptr, nullptr);
        return out;
    }

    void print(const std::string& a_line)
    {
        std::fwrite(a_line.data(), 1, a_line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    int run(const std::vector<std::wstring>& a_args)
    {
        const auto& command = a_args.at(0);
        if (command == L"module") {
            const auto& module = REL::Module::get();
            const auto text = module.segment(REL::Segment::text_exec);
            const auto here = reinterpret_cast<std::uintptr_t>(&run);
            print(fmt::format("same object {}", &module == &REL::Module::get()));
            print(fmt::format("base matches {}", module.base() == reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr))));
            print(fmt::format("version {}", module.version()));
            print("path " + utf8(module.path()));
            print(fmt::format("code holds this routine {}", text.address() <= here && here < text.address() + text.size()));
            return 0;
        }
        if (command == L"load") {
            REL::IDDatabase database;
            const auto version = REL::detail::parse_product_version(a_args.at(2)).version;
            database.load_file(a_args.at(1), version);
            print(fmt::format("loaded {}", database.table().size()));
            return 0;
        }
        if (command == L"get") {
            const auto& database = REL::IDDatabase::get();
            print(fmt::format("loaded {} platform {}", database.table().size(), REL::to_string(database.platform())));
            return 0;
        }
        if (command == L"resolve") {
            const auto address = REL::id_to_address(std::stoull(a_args.at(1)));
            print(fmt::format("offset 0x{:X}", address - REL::Module::get().base()));
            return 0;
        }
        print("unknown command");
        return 2;
    }
}

int main()
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    ::LocalFree(argv);
    if (args.empty()) {
        print("usage: rel_probe module | load PATH VERSION | get | resolve ID");
        return 2;
    }

    auto logger = std::make_shared<spdlog::logger>("probe", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    logger->set_pattern("[%l] %v");
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    return run(args);
}
