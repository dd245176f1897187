#include <cstdio>
#include <string>
#include <vector>

#include "Cli.h"

int main(int a_argc, char** a_argv)
{
    const std::vector<std::string> args(a_argv + (a_argc > 0 ? 1 : 0), a_argv + a_argc);
    versionlib::Console console;
    const int status = versionlib::run(args, console);
    std::fwrite(console.out.data(), 1, console.out.size(), stdout);
    std::fwrite(console.err.data(), 1, console.err.size(), stderr);
    return std::fflush(stdout) == 0 && std::fflush(stderr) == 0 ? status : versionlib::exit_trouble;
}
