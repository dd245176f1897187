# For the shell tests that run the sandbox (source it after defining fail and setting wine_run).
# sandbox_run GAME DOCUMENTS INPUT: runs the sandbox in the folder GAME with INPUT on its console and the Linux
# folder DOCUMENTS as its Documents folder; its output goes to $output, and a status other than 0 fails.
sandbox_run() {
    local game=$1 documents="Z:${2//\//\\}" input=$3 status=0
    output=$(cd "$game" && printf '%s' "$input" | "$wine_run" ./StarfieldSandbox.exe --documents "$documents" 2>&1) ||
        status=$?
    ((status == 0)) || fail "the sandbox ended with status $status:"$'\n'"$output"
}

# expect_lines TEXT...: each TEXT is part of a line of $output; and the sandbox showed no fatal box.
expect_lines() {
    local line
    for line in "$@"; do
        grep -qF -- "$line" <<<"$output" || fail "no line holding \"$line\" in:"$'\n'"$output"
    done
    if grep -q 'sandbox: box caption' <<<"$output"; then
        fail "a fatal box was shown:"$'\n'"$output"
    fi
}
