#!/usr/bin/env bash
# The main command as a developer meets it: scripts/run-sandbox.sh run from a folder of one's own, with
# relative paths, on this build folder (already built, so the script's build step does nothing).
#   check-run-sandbox.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1") build=$(realpath "$2")
command=$source_dir/scripts/run-sandbox.sh

fail() { echo "check-run-sandbox: $*" >&2; exit 1; }

# A folder name outside ASCII, and a shell whose locale is not UTF-8: the name still reaches the sandbox whole.
caller=$(mktemp -d "${TMPDIR:-/tmp}/caller-dïr-日本.XXXXXX")
trap 'rm -rf "$caller"' EXIT
cd "$caller"
windows_caller="Z:${caller//\//\\}"

# Relative paths start from this folder; the end of the script ends the session as quit does.
printf 'send 0\nplayer.moveto MyQuestMarker\nlog\n' >script.txt
status=0
output=$(LC_ALL=C QUILLFERN_BUILD=$build "$command" --script script.txt --documents docs </dev/null 2>&1) ||
    status=$?
echo "$output"
((status == 0)) || fail "status $status instead of 0"
for line in "player.moveto: the player is now at 0x0001A2B3 MyQuestMarker" \
    "log: $windows_caller\\docs\\My Games\\Starfield\\SFSE\\Logs\\Quillfern.log" "sandbox: done"; do
    grep -qxF -- "$line" <<<"$output" || fail "no line \"$line\""
done
[[ -f "docs/My Games/Starfield/SFSE/Logs/Quillfern.log" ]] || fail "no log under the caller's docs folder"

# Where the log is, said once the sandbox has taken the options: not for --help, not for a refused option.
log_line="run-sandbox: the plug-in's log is $build/wine/home/My Games/Starfield/SFSE/Logs/Quillfern.log"

# A path option without a value is one line and status 2, as is a value an option does not take;
# QUILLFERN_BUILD must name a configured build.
expect_refusal() {
    local line=$1 status=0 output
    shift
    output=$("$@" </dev/null 2>&1) || status=$?
    ((status == 2)) || fail "$* ended with status $status instead of 2:"$'\n'"$output"
    grep -qxF -- "$line" <<<"$output" || fail "$* did not say \"$line\":"$'\n'"$output"
    ! grep -qF -- "$log_line" <<<"$output" || fail "$* said where the log is:"$'\n'"$output"
}
expect_refusal "sandbox: --documents needs a folder, and the name given is empty (--help lists the options)" \
    env QUILLFERN_BUILD="$build" "$command" --documents ""
expect_refusal "run-sandbox: QUILLFERN_BUILD=nowhere is not a configured build folder" \
    env QUILLFERN_BUILD=nowhere "$command"
expect_refusal "sandbox: --edition needs an edition (steam, msstore), and \"gog\" is not one (--help lists the options)" \
    env QUILLFERN_BUILD="$build" "$command" --edition gog

# --help lists the options from the rows they are read from; a run that goes ahead says where the log is.
status=0
output=$(QUILLFERN_BUILD=$build "$command" --help </dev/null 2>&1) || status=$?
((status == 0)) || fail "--help ended with status $status:"$'\n'"$output"
for line in "usage: StarfieldSandbox.exe [options]" "  --help                    this text (also: -h)"; do
    grep -qxF -- "$line" <<<"$output" || fail "--help did not say \"$line\":"$'\n'"$output"
done
! grep -qF -- "$log_line" <<<"$output" || fail "--help said where the log is:"$'\n'"$output"
output=$(QUILLFERN_BUILD=$build "$command" --no-console </dev/null 2>&1) || fail "--no-console failed:"$'\n'"$output"
grep -qxF -- "$log_line" <<<"$output" || fail "no line \"$log_line\":"$'\n'"$output"
echo "check-run-sandbox: all good"
