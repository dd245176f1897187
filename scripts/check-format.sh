#!/usr/bin/env bash
# Fails, naming the places, when clang-format 14 would change a C++ file of the tree (.clang-format holds the
# style). scripts/check-format.sh --fix formats those files in place.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$format" ]]; then
    echo "check-format: clang-format 14 not found (run scripts/setup.sh)" >&2
    exit 1
fi
# Other versions break lines differently; their verdict would not be the tree's.
if ! "$format" --version | grep -q "version 14\."; then
    echo "check-format: $format is not clang-format 14: $("$format" --version)" >&2
    exit 1
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cpp')
if [[ "${1:-}" == "--fix" ]]; then
    "$format" -i "${files[@]}"
else
    "$format" --dry-run --Werror "${files[@]}"
fi
