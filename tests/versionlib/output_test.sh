#!/bin/sh
# versionlib as a program, on output that cannot be taken: a full disk gives status 2 and one line, and a reader
# that stops after one line still gets the right line.
# Usage: output_test.sh PROGRAM... (the program, behind its runner when there is one)
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

awk 'BEGIN { print "id,offset"; for (i = 1; i <= 300000; i++) printf "%d,0x%X\n", i * 3, i * 16 }' > in.csv
"$@" pack in.csv versionlib-1-14-70-0.bin --version 1.14.70.0 > /dev/null || fail "pack"

for command in "dump versionlib-1-14-70-0.bin" "dump versionlib-1-14-70-0.bin --csv" "info versionlib-1-14-70-0.bin" \
    "check versionlib-1-14-70-0.bin" "diff versionlib-1-14-70-0.bin versionlib-1-14-70-0.bin" "--help"; do
    # shellcheck disable=SC2086
    "$@" $command > /dev/full 2> err
    status=$?
    [ "$status" -eq 2 ] || fail "$command > /dev/full: status $status"
    [ "$(tr -d '\r' < err)" = "versionlib: cannot write the output (No space left on device)" ] ||
        fail "$command > /dev/full: $(cat err)"
done

first=$("$@" dump versionlib-1-14-70-0.bin 2> /dev/null | head -n 1 | tr -d '\r')
[ "$first" = "         3  0x00000010" ] || fail "dump | head -n 1 gave \"$first\""
echo "versionlib output test: passed"
