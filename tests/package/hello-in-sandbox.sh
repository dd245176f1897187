#!/usr/bin/env bash
# The example plug-in beside Quillfern in one game: both load, the example writes its own log with its line and
# the address it resolved (the game's GetReferencedObject, as the sandbox shows it), and Quillfern's hook still
# turns an editor ID into its form.
#   hello-in-sandbox.sh SANDBOX_WORLD WINE_RUN HELLO_DLL QUILLFERN_VERSION HELLO_VERSION
set -euo pipefail
world=$(realpath "$1") wine_run=$(realpath "$2") hello=$(realpath "$3") quillfern_version=$4 hello_version=$5

fail() { echo "hello-in-sandbox: $*" >&2; exit 1; }
source "$(dirname "$0")/../support/sandbox-run.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
game=$scratch/game
cp -r "$world" "$game"
cp "$hello" "$game/Data/SFSE/Plugins/"

sandbox_run "$game" "$scratch/Documents" $'Iron\npatch\nsend 0\nIron\n'
expect_lines 'sandbox: 2 plug-in(s)' 'sandbox: plugin HelloPlugin.dll: SFSEPlugin_Load returned true' \
    'sandbox: plugin Quillfern.dll: SFSEPlugin_Load returned true' '"Iron" names nothing' \
    'message 0 delivered to 1 listener(s)' '"Iron" names 0x00000014 Iron (kind 1)' 'sandbox: done'

logs=$scratch/Documents/My\ Games/Starfield/SFSE/Logs
[[ -f $logs/HelloPlugin.log ]] || fail "no HelloPlugin.log in $logs"
hello_log=$(tr -d '\r' <"$logs/HelloPlugin.log")
quillfern_log=$(tr -d '\r' <"$logs/Quillfern.log")
address=$(sed -n 's/^patch: GetReferencedObject at \(0x[0-9A-F]*\),.*/\1/p' <<<"$output")
[[ -n $address ]] || fail "the sandbox did not show GetReferencedObject's address:"$'\n'"$output"
# The framework's own lines (the game it found, the address library it read) come between the example's first two.
expected=("[I] HelloPlugin v$hello_version"
          "\[I\] Game version 1.14.70.0, Steam edition, executable *StarfieldSandbox.exe"
          "\[I\] Address library *versionlib-1-14-70-0.bin: 505 entries, shared table made by this plug-in in * ms"
          "[I] GetReferencedObject (ID 109296) is at $address"
          "[I] ID 4000000001 is not in this game's address library: nothing hooked"
          "[I] ID 4000000002 is not in this game's address library: no call hooked")
mapfile -t lines < <(sed 's/^\[[^]]*\] \[[^]]*\] //' <<<"$hello_log")
# shellcheck disable=SC2053 # the framework's lines are patterns
[[ ${#lines[@]} -eq 6 && ${lines[0]} == "${expected[0]}" && ${lines[1]} == ${expected[1]} &&
    ${lines[2]} == ${expected[2]} && ${lines[3]} == "${expected[3]}" && ${lines[4]} == "${expected[4]}" &&
    ${lines[5]} == "${expected[5]}" ]] ||
    fail "HelloPlugin.log holds"$'\n'"$hello_log"$'\n'"instead of"$'\n'"$(printf '%s\n' "${expected[@]}")"
grep -qF "[I] Quillfern v$quillfern_version" <<<"$quillfern_log" || fail "Quillfern.log holds"$'\n'"$quillfern_log"
if grep -q HelloPlugin <<<"$quillfern_log"; then
    fail "the example wrote into Quillfern's log:"$'\n'"$quillfern_log"
fi
echo "hello-in-sandbox: ${lines[3]#\[I\] }; Quillfern's hook works beside it"
