#!/usr/bin/env bash
# Builds Quillfern and the sandbox, then starts the stand-in game under Wine with the freshly built DLL in its
# Data\SFSE\Plugins folder and opens the game's console in this terminal. Installs what is missing first.
# Arguments go to the sandbox and choose the scenario:  scripts/run-sandbox.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build=${QUILLFERN_BUILD:-build/mingw-debug}  # QUILLFERN_BUILD: another configured build folder
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake --preset mingw-debug >/dev/null
fi
cmake --build "$build" --target sandbox-world -j "$(nproc)"

cd "$build/sandbox-world"
if [[ ! -f ../wine/prefix/system.reg ]]; then
    echo "run-sandbox: preparing the Wine prefix (first run only)..."
    ../wine-run.sh wineboot --init >/dev/null 2>&1 || true
fi
echo "run-sandbox: the plug-in's log is ${PWD%/sandbox-world}/wine/home/My Games/Starfield/SFSE/Logs/Quillfern.log"
exec ../wine-run.sh ./StarfieldSandbox.exe "$@"
