#!/usr/bin/env bash
# The console in a real terminal (a pseudo-terminal from script(1)), keys typed as a person would, each once
# the screen shows what it waits for: UTF-8 both ways, Ctrl+D, Ctrl+U, Ctrl+L, Ctrl+C, and Ctrl+Z then fg through
# the main command.
#   check-terminal.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1") build=$(realpath "$2")
world=$build/sandbox-world
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-terminal: $*" >&2; exit 1; }

screen=$scratch/screen.txt
# What the terminal shows, without its control sequences and carriage returns.
shown() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$screen" 2>/dev/null; }
# Waits until the screen holds a_text a_count times (default once); wait_for_pattern takes an extended regular
# expression instead.
wait_for() { wait_for_lines -F "$@"; }
wait_for_pattern() { wait_for_lines -E "$@"; }
wait_for_lines() {
    local kind=$1 text=$2 count=${3:-1}
    for _ in $(seq 1 300); do
        (($(shown | grep -c "$kind" -- "$text" || true) >= count)) && return 0
        sleep 0.1
    done
    echo "check-terminal: the screen never showed \"$text\" ($count)" >&2
    return 1
}
type_keys() { printf '%b' "$1"; }

# run NAME EXPECTED_STATUS COMMAND: runs COMMAND in a terminal fed by the keys the function "keys" types.
# A session that hangs (status 124 from timeout) is shown and run once more: now and then, with the machine busy,
# Wine's console drops keys typed while it starts, and the keys then wait for a screen that never comes. A wrong
# status or screen fails at once.
run() {
    local name=$1 expected=$2 status
    shift 2
    for attempt in 1 2; do
        status=0
        rm -f "$screen"
        keys | timeout 90 script -qfec "$*" "$screen" >/dev/null || status=$?
        echo "--- $name: status $status"
        shown
        ((status == 124 && attempt == 1 && expected != 124)) || break
        echo "--- $name: the session hung; once more"
    done
    ((status == expected)) || fail "$name: status $status instead of $expected"
}
check() { shown | grep -qF -- "$1" || fail "$name: the screen does not show \"$1\""; }

sandbox="cd '$world' && ../wine-run.sh ./StarfieldSandbox.exe --documents 'Z:${scratch//\//\\}\\docs'"

# UTF-8 typed and printed; Ctrl+D within a line (here with the cursor one character back) hands the line over as
# it stands, on an empty line it ends the session as quit does.
keys() {
    wait_for "type send 0" && type_keys 'ref h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\r'
    wait_for '"héllo 日本" names nothing' && type_keys 'ref ab\x1b[D\x04'
    wait_for '"ab" names nothing' && type_keys '\x04'
    wait_for "sandbox: done" || true
}
name=ctrl_d
run "$name" 0 "$sandbox"
check '"héllo 日本" names nothing'
check '"ab" names nothing'
check "console: end of input"

# Ctrl+U wipes the line; Ctrl+L clears the screen and draws the prompt and the line again, which then takes more
# keys. Through the hook, an editor ID beyond ASCII typed in the terminal names its form.
keys() {
    wait_for "type send 0" && type_keys 'send 0\r'
    wait_for "message 0 delivered" && type_keys 'abc'
    wait_for_pattern "> ?abc" && type_keys '\x15Caf\xc3\xa9Marker\r'
    wait_for '"CaféMarker" names' && type_keys 'Iro'
    wait_for_pattern "> ?Iro" && type_keys '\x0c'
    wait_for_pattern "> ?Iro" 2 && type_keys 'n\r'
    wait_for '"Iron" names' && type_keys '\x04'
    wait_for "sandbox: done" || true
}
name=line_editing
run "$name" 0 "$sandbox"
check '"CaféMarker" names 0x00010005 CaféMarker (kind 1)'
check '"Iron" names 0x00000014 Iron (kind 1)'
! shown | grep -qF 'names nothing' || fail "$name: a line kept a key that edits it"
# The screen was cleared (the cursor sent to the top left corner) between the first "Iro" and the line drawn again.
sed -e 's/\x1b\[?25[hl]//g' "$screen" | tr -d '\n' | grep -qP 'Iro.*\x1b\[H.*>.*Iro' ||
    fail "$name: Ctrl+L did not clear the screen before drawing the line again"

# Ctrl+C in the middle of a line: a line break, and status 130.
keys() {
    wait_for "type send 0" && type_keys 'abc' && sleep 0.5 && type_keys '\x03'
    wait_for "console: interrupted" || true
}
name=ctrl_c
run "$name" 130 "$sandbox"
check "console: interrupted"

# Ctrl+Z and fg in a shell with job control, in the middle of a line: once the main command has given the
# terminal back the mode Wine's console set, the prompt and the line typed so far come back below the shell's
# lines, and the line goes on from there.
keys() {
    wait_for '$ ' && type_keys 'tty >tty.txt\r'
    wait_for '$ ' 2 && type_keys "QUILLFERN_BUILD='$build' '$source_dir/scripts/run-sandbox.sh' --documents docs\\r"
    wait_for "type send 0" && type_keys '1'
    wait_for_pattern "> ?1"
    local tty console_mode
    tty=$(cat "$scratch/tty.txt")
    console_mode=$(stty -g -F "$tty")
    type_keys '\x1a'
    wait_for "Stopped" && type_keys 'fg\r'
    wait_for_pattern "> ?1" 2
    # Typed before the console's mode is back, the line would be read the shell's way.
    for _ in $(seq 1 300); do
        [[ $(stty -g -F "$tty") == "$console_mode" ]] && break
        sleep 0.1
    done
    type_keys '4\r'
    wait_for '"14" names 0x00000014 Iron (kind 1)' && type_keys '\x04'
    wait_for "sandbox: done" && wait_for '$ ' 4
    # Wine's console may still be reading the terminal for a moment after the sandbox has ended, and take what
    # is typed: exit is typed again until the shell has taken it.
    for _ in 1 2 3; do
        type_keys 'exit\r'
        for _ in $(seq 1 30); do
            shown | grep -qF "Script done" && return 0
            sleep 0.1
        done
    done
}
name=ctrl_z_fg
run "$name" 0 "cd '$scratch' && PS1='$ ' bash --norc -i"
check '"14" names 0x00000014 Iron (kind 1)'
# The line came back after the shell's fg.
shown | sed -n '/^\$ fg$/,$p' | grep -qE "^> ?14$" || fail "$name: no prompt with the line after fg"
echo "check-terminal: all good"
