#!/usr/bin/env bash
# One package for both compilers: the framework built by the other compiler installed beside this build's in a
# copy of the installed package (its component only), then the 2.0 plug-in of compat-2.0 built with each
# compiler against that one package and run in the sandbox.
#   both-compilers.sh SOURCE PREFIX OWN_TOOLCHAIN_NAME OTHER_TOOLCHAIN_NAME WORK [COMPILER_LAUNCHER]
set -euo pipefail
source=$(realpath "$1") prefix=$(realpath "$2") own=$3 other=$4 work=$5 launcher=${6:-}

fail() { echo "both-compilers: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cp -r "$prefix" "$work/prefix"

# Only the framework's two libraries are built; Release, as a package made for authors would be.
cmake -S "$source" -B "$work/other" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$other" \
    -DCMAKE_BUILD_TYPE=Release -DQUILLFERN_COMPILER_CACHE=OFF \
    ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} >"$work/other.configure.log" 2>&1 ||
    fail "the other compiler's configure failed:"$'\n'"$(cat "$work/other.configure.log")"
cmake --build "$work/other" --target quillfern_framework -j 4 >"$work/other.build.log" 2>&1 ||
    fail "the other compiler's framework does not build:"$'\n'"$(cat "$work/other.build.log")"
id=$(sed -n 's/^CMAKE_CXX_COMPILER_ID:[A-Z]*=//p' "$work/other/CMakeCache.txt")
[[ -n $id ]] || id=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' "$work"/other/CMakeFiles/*/CMakeCXXCompiler.cmake)
cmake --install "$work/other" --prefix "$work/prefix" --component "framework-$id" >/dev/null
ls "$work/prefix/lib/cmake/Quillfern"/QuillfernTargets-*.cmake >/dev/null

for toolchain in "$other" "$own"; do
    "$(dirname "$0")/compat-2.0.sh" "$source" "$work/prefix" "$toolchain" "$work/${toolchain%.cmake}" "$launcher" ||
        fail "the 2.0 plug-in fails with $toolchain against the package of both compilers"
done
echo "both-compilers: the 2.0 plug-in built with either compiler against one package runs"
