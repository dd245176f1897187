#!/usr/bin/env bash
# The two configures that find_package(Quillfern) must stop, each with one line that says what to do: a build for
# Linux (no toolchain file), and a build with a compiler whose framework the package does not hold.
#   package-stops.sh SOURCE PREFIX OTHER_TOOLCHAIN_NAME WORK
set -euo pipefail
source=$(realpath "$1") prefix=$(realpath "$2") other=$3 work=$4

fail() { echo "package-stops: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
toolchains=$prefix/lib/cmake/Quillfern/toolchains

# stop NAME EXPECTED_LINE CMAKE_ARGUMENTS...: the example's configure must fail, showing EXPECTED_LINE whole.
stop() {
    local name=$1 expected=$2
    shift 2
    if cmake -S "$source/examples/hello-plugin" -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" \
        >"$work/$name.log" 2>&1; then
        fail "$name: the configure went on"$'\n'"$(cat "$work/$name.log")"
    fi
    # CMake indents a message's lines.
    sed 's/^ *//' "$work/$name.log" | grep -qxF -- "$expected" ||
        fail "$name: no line"$'\n'"$expected"$'\n'"in"$'\n'"$(cat "$work/$name.log")"
    echo "package-stops: $name: $expected"
}

stop linux "Quillfern builds Windows plug-ins, and this build is for Linux: configure it with -DCMAKE_TOOLCHAIN_FILE=$toolchains/clang-mingw-w64-x86_64.cmake or $toolchains/mingw-w64-x86_64.cmake"

built=$(sed -n 's/^QuillfernTargets-\([A-Za-z]*\)\.cmake$/\1/p' < <(ls "$prefix/lib/cmake/Quillfern"))
case $other in
    clang-*) wanted=Clang own=mingw-w64-x86_64.cmake ;;
    *) wanted=GNU own=clang-mingw-w64-x86_64.cmake ;;
esac
stop other-compiler "Quillfern: this package holds the framework built with $built only, not with $wanted: configure with the package's toolchains/$own, or install a $wanted build of Quillfern into $prefix as well (\"Both compilers\" in share/doc/Quillfern/plugin-authors.md)" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchains/$other"
