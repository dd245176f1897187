#!/usr/bin/env bash
# A test run that ends without its fixture's stop leaves no wineserver behind: an author's ctest (the wineserver
# fixture of quillfern_add_sandbox_test, tests/package/wine-fixture) interrupted as a terminal's Ctrl-C does (SIGINT
# to its process group), ended with SIGTERM, and piped into a reader that stops reading (SIGPIPE), each while a test
# under the fixture runs.
#   wine-fixture-interrupted.sh SOURCE WORK
set -euo pipefail
source=$(realpath "$1") work=$2

fail() { echo "wine-fixture-interrupted: $*" >&2; exit 1; }

mkdir -p "$work"
work=$(realpath "$work")
build=$work/build
cmake -S "$source/tests/package/wine-fixture" -B "$build" -DQUILLFERN_MODULE_DIR="$source/cmake/plugin" \
    >"$work/configure.log" 2>&1 || fail "configure failed:"$'\n'"$(cat "$work/configure.log")"
prefix=$build/quillfern-sandbox/wine/prefix

# The wineservers of this prefix: those whose environment names it.
servers() {
    local pid
    for pid in $(ps -eo pid=,comm= | awk '$2 ~ /^wineserver/ { print $1 }'); do
        if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
            echo "$pid"
        fi
    done
}

# Waits up to $1 tenths of a second for the command in the remaining arguments to succeed.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
no_servers() { [[ -z $(servers) ]]; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# One case: start ctest with $2 (a function given the log file; it leaves the process to watch in $ctest),
# interrupt it with $3 once the waiting test runs, then let that test end.
run_case() {
    local name=$1 start=$2 interrupt=$3 log=$work/$1.log
    rm -f "$build/running" "$build/go"
    no_servers || fail "$name: a wineserver of $prefix is running before the test run: $(servers)"
    $start "$log"
    wait_for 1200 test -e "$build/running" || fail "$name: the waiting test never ran:"$'\n'"$(cat "$log")"
    [[ -n $(servers) ]] || fail "$name: no wineserver runs under the fixture"
    $interrupt
    touch "$build/go"
    wait_for 300 ended "$ctest" || fail "$name: ctest did not end"
    if ! wait_for 100 no_servers; then
        local left
        left=$(servers)
        kill $left 2>/dev/null || true
        fail "$name: the wineserver of $prefix (process $left) still runs 10 s after ctest ended:"$'\n'"$(cat "$log")"
    fi
    echo "wine-fixture-interrupted: $name: no wineserver left"
}

# Ctrl-C: the terminal signals ctest's whole process group, its tests with it. Job control gives ctest a group of
# its own, and keeps SIGINT as a terminal's job has it (a script's background job would ignore it).
start_in_group() {
    set -m
    ctest --test-dir "$build" -R waiting >"$1" 2>&1 &
    ctest=$!
    set +m
}
interrupt_group() { kill -INT -- "-$ctest"; }
run_case sigint start_in_group interrupt_group

start_plain() {
    env --default-signal=INT,QUIT ctest --test-dir "$build" -R waiting >"$1" 2>&1 &
    ctest=$!
}
interrupt_ctest() { kill -TERM "$ctest"; }
run_case sigterm start_plain interrupt_ctest

# "ctest | head": the reader goes once the waiting test has started; ctest's next line, when that test ends, finds
# the pipe closed.
start_piped() {
    local fifo=$work/pipe
    rm -f "$fifo"
    mkfifo "$fifo"
    env --default-signal=INT,QUIT ctest --test-dir "$build" -R waiting >"$fifo" 2>&1 &
    ctest=$!
    sed -n '/Start .*waiting/q' <"$fifo" >"$1" &
}
no_interrupt() { :; }
run_case sigpipe start_piped no_interrupt
