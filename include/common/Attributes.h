#pragma once

// Compiler-specific attributes under one spelling, so that the code builds with GCC, clang and MSVC alike.

// Keeps a function out of line: code that patches or measures a function needs the function itself.
#if defined(_MSC_VER) && !defined(__clang__)
#    define QUILLFERN_NOINLINE __declspec(noinline)
#else
#    define QUILLFERN_NOINLINE __attribute__((noinline))
#endif
