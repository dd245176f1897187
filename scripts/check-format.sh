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

# The files git knows of (and new ones it does not ignore); outside a git checkout, every C++ file but the build's.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cpp')
else
    mapfile -t files < <(find . \( -path ./build -o -path ./dist \) -prune -o -type f \
        \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print | sort)
fi
if [[ "${1:-}" == "--fix" ]]; then
    "$format" -i "${files[@]}"
else
    "$format" --dry-run --Werror "${files[@]}"
fi
