#!/usr/bin/env bash
# Builds Release and writes the player's archive dist/Quillfern-<version>.zip (Data/SFSE/Plugins/Quillfern.dll and a
# readme), then checks it: its layout, and that its DLL loads in the sandbox. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build=build/mingw-release
cmake --preset mingw-release >/dev/null
cmake --build "$build" --target Quillfern_package sandbox-world -j "$(nproc)"

archive=$(sed -n 's/^QUILLFERN_PACKAGE:INTERNAL=//p' "$build/CMakeCache.txt")
mkdir -p dist
cp "$archive" dist/
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tests/e2e/check-package.sh "dist/$(basename "$archive")" "$build/sandbox-world" "$build/wine-run.sh" "$version" \
    "$PWD" "$build"
# What players download stays small; scripts/dll-size.sh "$build/src/plugin/Quillfern.map" shows where bytes go.
budget=1000000
bytes=$(unzip -p "dist/$(basename "$archive")" Data/SFSE/Plugins/Quillfern.dll | wc -c)
if ((bytes > budget)); then
    echo "package: Quillfern.dll is $bytes bytes, over its budget of $budget" >&2
    exit 1
fi
echo "package: dist/$(basename "$archive") (Quillfern.dll $bytes bytes)"
