#include <cstdio>

#include "Cli.h"
#include "System.h"

int main(int a_argc, char** a_argv)
{
    const auto args = versionlib::program_arguments(a_argc, a_argv);
    versionlib::Console console;
    console.write_out = [](std::string_view a_text) { return versionlib::write_stream(stdout, a_text); };
    const int status = versionlib::run(args, console);
    // Nothing is left to say when even the error stream fails; the status still tells.
    (void)versionlib::write_stream(stderr, console.err);
    return status;
}
