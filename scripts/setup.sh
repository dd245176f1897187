#!/usr/bin/env bash
# Installs what building, testing and running Quillfern need on a Debian machine; does nothing when all is there.
#   scripts/setup.sh            the build, test and sandbox packages (both Windows compilers, GCC and clang)
#   scripts/setup.sh --extra    also xvfb, imagemagick, xdotool and tmux for screenshots, clang's fuzzing runtime
set -euo pipefail

packages=(
    cmake ninja-build g++ make
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
    clang lld llvm clang-format clangd
    libspdlog-dev libfmt-dev libxbyak-dev googletest libgtest-dev libgmock-dev
    wine64 wine
    zip unzip
)
if [[ "${1:-}" == "--extra" ]]; then
    packages+=(xvfb xauth imagemagick xdotool tmux libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
