#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build under Wine, then the native pure-logic build.
# Installs what is missing first. Build folders: build/mingw-debug and build/native.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
cmake --preset mingw-debug -DQUILLFERN_TESTS=ON -DQUILLFERN_WERROR=ON
cmake --build --preset mingw-debug -j "$jobs"
ctest --preset mingw-debug -j "$jobs"

cmake --preset native -DQUILLFERN_TESTS=ON -DQUILLFERN_WERROR=ON
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"
