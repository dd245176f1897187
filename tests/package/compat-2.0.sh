#!/usr/bin/env bash
# The plug-in of compat-2.0 (author code written against 2.0.0, frozen) built against the installed package at
# the project's warning level with warnings as errors, then run in the stand-in game through its own ctest.
#   compat-2.0.sh SOURCE PREFIX TOOLCHAIN_NAME WORK [COMPILER_LAUNCHER]
set -euo pipefail
source=$(realpath "$1") prefix=$(realpath "$2") toolchain=$3 work=$4 launcher=${5:-}

fail() { echo "compat-2.0: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
# The warnings come through CXXFLAGS, which adds to what the toolchain file sets (the clang one finds libstdc++).
CXXFLAGS="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror" \
    cmake -S "$source/tests/package/compat-2.0" -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Quillfern/toolchains/$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} >"$work.configure.log" 2>&1 ||
    fail "configure failed:"$'\n'"$(cat "$work.configure.log")"
cmake --build "$work" -j 4 >"$work.build.log" 2>&1 || fail "the 2.0 plug-in does not build:"$'\n'"$(cat "$work.build.log")"
ctest --test-dir "$work" --output-on-failure || fail "the 2.0 plug-in does not run as it did (its folder: $work)"
# The run's Wine prefix is most of the folder (about 700 MB); a failed run keeps it for a look.
rm -rf "$work/quillfern-sandbox/wine"
echo "compat-2.0: the 2.0 plug-in builds warning-free and runs"
