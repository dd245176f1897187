#!/usr/bin/env bash
# Takes the two pictures the README shows, from the real sandbox with the freshly built DLL:
#   docs/fatal-box.png  the fatal box as a real window (Wine's desktop on a virtual X screen)
#   docs/console.png    the sandbox's console in a terminal after a few lookups (tmux, rendered to an image)
# Installs what is missing first (with the extras: xvfb, imagemagick, xdotool, tmux).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh --extra

build=${QUILLFERN_BUILD:-build/mingw-release}  # QUILLFERN_BUILD: another configured build folder
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake --preset mingw-release >/dev/null
fi
cmake --build "$build" --target sandbox-world
world=$root/$build/sandbox-world
wine_run=$root/$build/wine-run.sh
mkdir -p docs
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

colours() { convert "$1" -format %k info:; }

# --- The fatal box --------------------------------------------------------------------------------------------------
# Without a window manager X draws no title bars, so the box runs inside Wine's own desktop window, which draws
# them: the caption (the plug-in's DLL name) is part of what the player sees. The extender hands no load interface.
cat >"$scratch/box.sh" <<SCRIPT
set -euo pipefail
cd "$world"
QUILLFERN_KEEP_DISPLAY=1 "$wine_run" explorer /desktop=Quillfern,800x500 StarfieldSandbox.exe \
    --null-interface --real-box --no-console >"$scratch/box.log" 2>&1 &
sandbox=\$!
# The desktop is plain until the box is drawn on it: wait for more than a handful of colours.
for _ in \$(seq 1 60); do
    sleep 0.5
    import -window root "$scratch/box.png" 2>/dev/null || continue
    if (( \$(convert "$scratch/box.png" -format %k info:) > 8 )); then
        sleep 0.5
        import -window root "$scratch/box.png"
        break
    fi
done
# Dismiss the box as a player would; the sandbox then ends with status 1.
xdotool key Return || true
for _ in \$(seq 1 20); do kill -0 \$sandbox 2>/dev/null || break; sleep 0.5; done
kill \$sandbox 2>/dev/null || true
wait \$sandbox || true
SCRIPT
xvfb-run -a -s "-screen 0 800x500x24" bash "$scratch/box.sh"
if [[ ! -f $scratch/box.png ]] || (( $(colours "$scratch/box.png") <= 8 )); then
    echo "screenshots: the fatal box did not appear" >&2
    cat "$scratch/box.log" >&2 || true
    exit 1
fi
cp "$scratch/box.png" docs/fatal-box.png
echo "screenshots: docs/fatal-box.png"

# --- The console ----------------------------------------------------------------------------------------------------
session=quillfern-shot-$$
tmux new-session -d -s "$session" -x 104 -y 40 \
    "cd '$world' && '$wine_run' ./StarfieldSandbox.exe --documents 'Z:${scratch//\//\\}\\Documents'; sleep 60"
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$scratch"' EXIT
prompts() { tmux capture-pane -p -t "$session" | grep -cE '^>( |$)' || true; }
wait_for_prompts() {  # waits until the pane shows $1 prompts: each answer ends with a fresh one
    for _ in $(seq 1 120); do
        (( $(prompts) >= $1 )) && return 0
        sleep 0.25
    done
    echo "screenshots: the console did not answer" >&2
    tmux capture-pane -p -t "$session" >&2
    exit 1
}

wait_for_prompts 1
count=1
for command in 14 Iron "send 0" Iron ABBA 0x14 NoSuchThing; do
    tmux send-keys -t "$session" -l -- "$command"
    tmux send-keys -t "$session" Enter
    count=$((count + 1))
    wait_for_prompts "$count"
done
tmux capture-pane -p -t "$session" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$scratch/console.txt"
text=$(sed 's/\\/\\\\/g; s/%/%%/g' "$scratch/console.txt")
convert -background '#101418' -fill '#d8dee9' -font DejaVu-Sans-Mono -pointsize 14 label:"$text" \
    -bordercolor '#101418' -border 16 docs/console.png
echo "screenshots: docs/console.png"
