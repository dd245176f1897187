#!/usr/bin/env bash
# Builds everything and runs every test, the formatting check among them: the Windows build under Wine with GCC
# and again with clang, then the native pure-logic build. Installs what is missing first. Build folders:
# build/mingw-test, build/clang and build/native. The Windows test builds are lightly optimised and carry no debug
# info: with header-only spdlog and fmt, -O0 -g objects are ~10x larger and archiving and linking them dominates
# the run. Each Windows suite also installs the framework package, moves it, builds examples/hello-plugin against
# it with that compiler's toolchain file and runs the example in the sandbox beside Quillfern, then runs the tests
# written with quillfern_add_sandbox_test (the example's and the end-to-end rows) from the package (tests/package).
# ccache is optional: the clang suite never uses it, so a suite runs as on a machine where only setup.sh
# installed anything even where ccache is there.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
for preset in mingw-test clang native; do
    # The clang suite builds as a machine without ccache does, wherever it runs: nothing may need it.
    cache=ON
    [[ $preset == clang ]] && cache=OFF
    cmake --preset "$preset" -DQUILLFERN_TESTS=ON -DQUILLFERN_WERROR=ON -DQUILLFERN_COMPILER_CACHE=$cache
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
