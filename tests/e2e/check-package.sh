#!/usr/bin/env bash
# Checks the player's archive as a player would meet it: the layout mod managers expect, a readme, a DLL that names
# no folder of the build machine, and that loads in the sandbox once the archive is extracted into the game's folder.
#   check-package.sh ARCHIVE SANDBOX_WORLD WINE_RUN VERSION [BUILD_MACHINE_FOLDER...]
set -euo pipefail
archive=$(realpath "$1") world=$(realpath "$2") wine_run=$(realpath "$3") version=$4
shift 4

fail() { echo "check-package: $*" >&2; exit 1; }
source "$(dirname "$0")/../support/sandbox-run.sh"

[[ -f $archive ]] || fail "no archive at $archive"
entries=$(unzip -Z1 "$archive" | grep -v '/$' | sort)
expected=$'Data/SFSE/Plugins/Quillfern.dll\nQuillfern-README.txt'
[[ $entries == "$expected" ]] || fail "archive holds"$'\n'"$entries"$'\n'"instead of"$'\n'"$expected"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$archive" -d "$scratch/unpacked"
readme=$scratch/unpacked/Quillfern-README.txt
grep -q 'Quillfern.log' "$readme" || fail "the readme does not say where the log is"
grep -q 'Failed to find address library file' "$readme" || fail "the readme does not explain the fatal messages"

# No absolute path of the build machine in the DLL, in narrow or UTF-16 text (dropping the zero bytes turns the
# latter into the former): not the folders given, as written or with links resolved, nor anything under the roots
# where a Linux machine keeps sources, builds and headers.
dll=$scratch/unpacked/Data/SFSE/Plugins/Quillfern.dll
needles=(/usr/ /home/ /work/ /tmp/ /root/ /opt/ /build/ /srv/ /mnt/ /var/)
for folder in "$@"; do
    needles+=("${folder%/}/" "$(realpath -m "$folder")/")
done
text=$(tr -d '\0' <"$dll" | LC_ALL=C tr -c '[:print:]' '\n')
for needle in "${needles[@]}"; do
    if found=$(grep -F -- "$needle" <<<"$text"); then
        fail "the DLL holds a path of the build machine ($needle):"$'\n'"$found"
    fi
done

# No COFF symbol table: the count at offset 12 of the file header, which follows the "PE\0\0" at e_lfanew.
pe_field() { od -An -tu4 -j "$1" -N4 "$dll" | tr -d ' '; }
symbols=$(pe_field $(($(pe_field 60) + 16)))
[[ $symbols == 0 ]] || fail "the DLL keeps a symbol table of $symbols entries: it should be stripped"

# A game folder with the sandbox but none of the build's plug-ins, then the archive extracted into it.
game=$scratch/game
cp -r "$world" "$game"
rm -f "$game"/Data/SFSE/Plugins/*.dll
unzip -q "$archive" -d "$game"

sandbox_run "$game" "$scratch/Documents" $'send 0\nlog\n'
expect_lines 'sandbox: plugin Quillfern.dll: SFSEPlugin_Load returned true' 'message 0 delivered to 1 listener(s)' \
    "[I] Quillfern v$version" 'sandbox: done'
echo "check-package: $(basename "$archive") is laid out for mod managers and its DLL loads"
