#!/usr/bin/env bash
# Builds Quillfern and the sandbox, then starts the stand-in game under Wine with the freshly built DLL in its
# Data\SFSE\Plugins folder and opens the game's console in this terminal. Installs what is missing first.
# Arguments go to the sandbox and choose the scenario:  scripts/run-sandbox.sh --help
# Relative paths in them (--script, --documents, --plugins) start from the folder this is run from.
# QUILLFERN_BUILD: another configured build folder to use instead of build/mingw-release.
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh

# The release build: its DLL links in seconds, where one with debug info takes minutes.
if [[ -n ${QUILLFERN_BUILD:-} ]]; then
    build=$(cd "$caller" && realpath -m -- "$QUILLFERN_BUILD")
    if [[ ! -f $build/CMakeCache.txt ]]; then
        echo "run-sandbox: QUILLFERN_BUILD=$QUILLFERN_BUILD is not a configured build folder" >&2
        exit 2
    fi
else
    build=$root/build/mingw-release
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake --preset mingw-release >/dev/null
    fi
fi

# A new Wine prefix takes seconds to set up: that runs while the build does.
prefix_setup=
if [[ ! -f $build/wine/prefix/system.reg ]]; then
    echo "run-sandbox: preparing the Wine prefix (first run only)..."
    "$build/wine-run.sh" wineboot --init >/dev/null 2>&1 &
    prefix_setup=$!
fi
cmake --build "$build" --target sandbox-world
if [[ -n $prefix_setup ]]; then
    wait "$prefix_setup" || true
fi

cd "$build/sandbox-world"
# The sandbox says this once it has taken the options, so --help and a refused option go without it.
case " $* " in
    *" --documents "* | *" --no-documents "*) unset QUILLFERN_SANDBOX_NOTE ;;
    *) export QUILLFERN_SANDBOX_NOTE="run-sandbox: the plug-in's log is $build/wine/home/My Games/Starfield/SFSE/Logs/Quillfern.log" ;;
esac
sandbox=(../wine-run.sh ./StarfieldSandbox.exe --relative-to "$caller" "$@")
if [[ ! -t 0 ]]; then
    exec "${sandbox[@]}"
fi

# In a terminal Wine's console puts the terminal in raw mode and never again: after Ctrl+Z and fg the shell's
# mode would leave it deaf. So this script stays to keep the console's mode across a suspension, and then
# touches the file the sandbox watches, which draws the prompt and the line typed so far below the shell's
# lines. Ctrl+C is the console's own business (it ends the session with status 130).
resumed=$(mktemp "${TMPDIR:-/tmp}/run-sandbox-resumed.XXXXXX")
trap 'rm -f "$resumed"' EXIT
export QUILLFERN_SANDBOX_RESUMED="Z:${resumed//\//\\}"
suspend() {
    local mode
    mode=$(stty -g)
    kill -STOP $$
    stty "$mode"
    date +%s%N >"$resumed"
}
trap suspend TSTP
trap : INT
"${sandbox[@]}" <&0 &
child=$!
while :; do
    status=0
    wait "$child" || status=$?
    kill -0 "$child" 2>/dev/null || break
done
exit "$status"
