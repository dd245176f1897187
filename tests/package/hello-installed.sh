#!/usr/bin/env bash
# A plug-in author's build on the installed package: cmake --install the framework, move the installed folder
# elsewhere, then configure and build examples/hello-plugin against the moved folder through find_package.
#   hello-installed.sh BUILD SOURCE TOOLCHAIN_NAME WORK [COMPILER_LAUNCHER]
# Leaves WORK/prefix (the moved package) and WORK/hello (the example's build, HelloPlugin.dll). Then compiles
# every installed header in a plug-in's build (tests/package/headers).
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") toolchain=$3 work=$4 launcher=${5:-}

fail() { echo "hello-installed: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/prefix"

for file in include/Quillfern/REL/ID.h include/Quillfern/SFSE/API.h include/Quillfern/common/Log.h \
            lib/cmake/Quillfern/QuillfernConfig.cmake lib/cmake/Quillfern/QuillfernConfigVersion.cmake \
            lib/cmake/Quillfern/QuillfernPlugin.cmake "lib/cmake/Quillfern/toolchains/$toolchain" \
            lib/cmake/Quillfern/QuillfernSandboxTest.cmake lib/cmake/Quillfern/QuillfernSandboxRun.cmake \
            lib/cmake/Quillfern/QuillfernSandboxReport.cmake \
            lib/cmake/Quillfern/wine-run.sh.in lib/cmake/Quillfern/wine-fixture.sh.in \
            libexec/Quillfern/StarfieldSandbox.exe libexec/Quillfern/steam_api64.dll; do
    [[ -f $work/prefix/$file ]] || fail "the package has no $file"
done
[[ ! -e $work/prefix/include/REL && ! -e $work/prefix/include/common ]] || fail "headers installed straight under include/"

cmake -S "$source/examples/hello-plugin" -B "$work/hello" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/prefix/lib/cmake/Quillfern/toolchains/$toolchain" \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release \
    ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} >"$work/configure.log" ||
    fail "configure failed:"$'\n'"$(cat "$work/configure.log")"
cmake --build "$work/hello" -j 4 >"$work/build.log" || fail "build failed:"$'\n'"$(cat "$work/build.log")"
[[ -f $work/hello/HelloPlugin.dll && -f $work/hello/dist/HelloPlugin-1.0.0.zip ]] || fail "no DLL or archive"

# The package points at nothing of the tree it was built from: not its sources, not its build folder (of which
# this test's own folder is a part).
leaks=$(grep -oE "($source/(include|src)|$build/)[^ ]*" "$work/hello/build.ninja" | grep -v "^$work" | sort -u || true)
[[ -z $leaks ]] || fail "the example's build reaches into the framework's tree:"$'\n'"$leaks"
# The Windows switches that 2.0 gave every plug-in still come with the package through 2.x.
for switch in UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN; do
    grep -qE -e "-D$switch\b" "$work/hello/build.ninja" || fail "the package no longer gives its user -D$switch"
done

cmake -S "$source/tests/package/headers" -B "$work/headers" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/prefix/lib/cmake/Quillfern/toolchains/$toolchain" \
    -DCMAKE_PREFIX_PATH="$work/prefix" ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} >"$work/headers.log" &&
    cmake --build "$work/headers" >>"$work/headers.log" 2>&1 ||
    fail "the installed headers do not compile in a plug-in's build:"$'\n'"$(cat "$work/headers.log")"
echo "hello-installed: HelloPlugin.dll built against the package moved to $work/prefix"
