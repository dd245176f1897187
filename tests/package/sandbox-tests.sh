#!/usr/bin/env bash
# The sandbox tests a plug-in author writes with quillfern_add_sandbox_test, on the installed package left by
# hello_installed: the example's own test and Quillfern's end-to-end rows, built and run with ctest as the
# author would, in a build folder with its own Wine prefix.
#   sandbox-tests.sh SOURCE PREFIX TOOLCHAIN_NAME QUILLFERN_DLL WORK [COMPILER_LAUNCHER]
set -euo pipefail
source=$(realpath "$1") prefix=$(realpath "$2") toolchain=$3 dll=$(realpath "$4") work=$5 launcher=${6:-}

fail() { echo "sandbox-tests: $*" >&2; exit 1; }

mkdir -p "$work"
work=$(realpath "$work")
cmake -S "$source/tests/package/sandbox-tests" -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Quillfern/toolchains/$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DQUILLFERN_SOURCE_DIR="$source" -DQUILLFERN_DLL="$dll" \
    ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} >"$work.configure.log" 2>&1 ||
    fail "configure failed:"$'\n'"$(cat "$work.configure.log")"
cmake --build "$work" -j 4 >"$work.build.log" 2>&1 || fail "build failed:"$'\n'"$(cat "$work.build.log")"
ctest --test-dir "$work" --output-on-failure -j 4 || fail "the sandbox tests failed (their folders: $work)"
