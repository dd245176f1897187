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
ctest --test-dir "$work" --output-on-failure -j 4 -LE reported || fail "the sandbox tests failed (their folders: $work)"

# A failed sandbox test's report shows without --output-on-failure, after ctest's summary; a failure that its test
# expected (fails.log_line, which passes) shows none; with --output-on-failure the report shows once.
run_reported() { ctest --test-dir "$work" -R '^(reported\.log_line|fails\.log_line)$' "$@" 2>&1; }
if out=$(run_reported); then
    fail "reported.log_line passed:"$'\n'"$out"
fi
summary=$(grep -n '^The following tests FAILED:' <<<"$out" | cut -d: -f1)
report=$(grep -n '^reported\.log_line failed:$' <<<"$out" | cut -d: -f1)
[[ -n $summary && -n $report && $report -gt $summary ]] &&
    grep -qxF '  no line of HelloPlugin.log matches "\[I\] Farewell$"' <<<"$out" &&
    grep -q '^--- HelloPlugin\.log ---$' <<<"$out" && ! grep -q 'fails\.log_line failed:' <<<"$out" ||
    fail "ctest without --output-on-failure does not show the failed test's report after its summary:"$'\n'"$out"
out=$(run_reported --output-on-failure) || true
[[ $(grep -c '^reported\.log_line failed:$' <<<"$out") == 1 ]] ||
    fail "ctest --output-on-failure does not show the failed test's report exactly once:"$'\n'"$out"
echo "sandbox-tests: a failed test's report shows without --output-on-failure"
