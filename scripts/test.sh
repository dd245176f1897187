#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build under Wine, then the native pure-logic build.
# Installs what is missing first. Build folders: build/mingw-test and build/native. The Windows test build is
# lightly optimised and carries no debug info: with header-only spdlog and fmt, -O0 -g objects are ~10x larger
# and archiving and linking them dominates the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
cmake --preset mingw-test -DQUILLFERN_TESTS=ON -DQUILLFERN_WERROR=ON
cmake --build --preset mingw-test -j "$jobs"
ctest --preset mingw-test -j "$jobs"

cmake --preset native -DQUILLFERN_TESTS=ON -DQUILLFERN_WERROR=ON
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"
