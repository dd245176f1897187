#!/usr/bin/env bash
# Quillfern's tree as a subproject: the user's build gets the framework and quillfern_add_plugin only (no
# plug-in of Quillfern's, no sandbox, tools, tests or archive of its own), and nothing of Quillfern's is written
# outside its own binary folder: neither while configuring nor by any step of the build, whose every output is
# read from the build graph.
#   subproject.sh SOURCE TOOLCHAIN WORK
set -euo pipefail
source=$(realpath "$1") toolchain=$(realpath "$2") work=$3

fail() { echo "subproject: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cmake -S "$source/tests/package/subproject" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQUILLFERN_SOURCE_DIR="$source" >"$work.configure.log" 2>&1 ||
    fail "configure failed:"$'\n'"$(cat "$work.configure.log")"

targets=$(ninja -C "$work" -t targets all)
# File and target names only: the checkout's own path may hold any of these words.
names=$(sed -e 's/: [a-zA-Z_]*$//' -e 's|.*/||' <<<"$targets")
for unwanted in Quillfern.dll Quillfern_package StarfieldSandbox versionlib sandbox-world gtest gmock _bench; do
    if grep -q -- "$unwanted" <<<"$names"; then
        fail "the subproject builds $unwanted"
    fi
done
grep -q 'quillfern/src/libQuillfernFramework.a' <<<"$targets" || fail "the framework is not built"
grep -q 'hello/HelloPlugin.dll' <<<"$targets" || fail "the example plug-in is not built"

# Every file the build writes lies in CMake's own folder or in one of the two subprojects' folders; the rest
# are the build's named targets (no slash).
outside=$(grep -v ': phony$' <<<"$targets" | sed -e 's/: [a-zA-Z_]*$//' -e "s|^$work/||" | grep / |
    grep -vE '^(CMakeFiles|quillfern|hello)/' || true)
[[ -z $outside ]] || fail "the build would write outside the subprojects' folders:"$'\n'"$outside"
# And configuring left only CMake's and Ninja's files in the user's top build folder.
extra=$(cd "$work" && ls -A | grep -vxE 'CMakeCache.txt|CMakeFiles|build.ninja|cmake_install.cmake|\.ninja_deps|\.ninja_log|quillfern|hello' || true)
[[ -z $extra ]] || fail "written into the user's build folder:"$'\n'"$extra"
steps=$(ninja -C "$work" -n | grep -c '^\[' || true)
echo "subproject: the framework and HelloPlugin.dll in $steps build steps, all inside quillfern/ and hello/"
