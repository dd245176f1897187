#!/usr/bin/env bash
# Where the bytes of a DLL come from, read from its GNU ld link map: every input section that holds file bytes
# (code, read-only and written data, unwind tables) summed by archive, and inside the project's own objects by
# the namespace of the function or datum a section holds (fmt, spdlog, xbyak and std code are compiled into our
# objects from headers). Sections without a symbol name (plain .text of an object built without
# -ffunction-sections) count as the object's own code.
#   dll-size.sh MAP [DLL]     with DLL, also what the linker adds (headers, imports, relocations, padding)
set -euo pipefail
map=$1 dll=${2:-}
[[ -f $map ]] || { echo "dll-size: no map at $map" >&2; exit 1; }

awk -v dll_size="$([[ -n $dll ]] && stat -c %s "$dll" || echo 0)" '
    function hex(text,    i, value) {
        value = 0
        for (i = 3; i <= length(text); ++i) value = value * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
        return value
    }
    function component(file, section,    name, archive) {
        if (match(file, /\(([^()]*)\)$/)) {
            archive = substr(file, 1, RSTART - 1)
            sub(/.*\//, "", archive)
            if (tolower(archive) ~ /^libquillfern/) return own(section, substr(file, RSTART + 1, RLENGTH - 2))
            if (archive ~ /^lib(kernel32|user32|shell32|ole32|oleaut32|version|advapi32|gdi32|winspool|comdlg32|uuid|msvcrt)\.a$/)
                return (archive == "libmsvcrt.a") ? "libmsvcrt.a (runtime glue)" : "system import stubs"
            return archive
        }
        name = file
        sub(/.*\//, "", name)
        if (name ~ /\.obj$/) return own(section, name)
        return "C runtime start-up (" name ")"
    }
    function own(section, object,    symbol) {
        symbol = section
        if (!sub(/^\.[a-z_]+\$/, "", symbol)) return "own code: " object
        sub(/^\.refptr\./, "", symbol)
        if (symbol ~ /^_Z[A-Z]*N?[A-Z]*3fmt/ || symbol ~ /^_Z[A-Z]*N?[A-Z]*St[0-9a-z_]*I?N3fmt/) return "fmt (from headers)"
        if (symbol ~ /^_Z[A-Z]*N?[A-Z]*6spdlog/) return "spdlog (from headers)"
        if (symbol ~ /^_Z[A-Z]*N?[A-Z]*5Xbyak/) return "xbyak (from headers)"
        if (symbol ~ /^_Z[A-Z]*N?[A-Z]*(St|S[abdiso]|9__gnu_cxx)/) return "std templates (from headers)"
        return "own code: " object
    }
    /^Linker script and memory map/ { in_map = 1; next }
    !in_map { next }
    # An output section: ".text   0xADDR   0xSIZE".
    /^\.[^ ]/ { output = $1; next }
    # An input section, on one line or with its name alone on the line before.
    /^ \.[^ ]+$/ { pending = $1; next }
    {
        if (pending != "" && $1 ~ /^0x/ && $2 ~ /^0x/ && NF >= 3) {
            section = pending; address = $1; size = $2; file = $3
        } else if ($1 ~ /^\./ && $2 ~ /^0x/ && $3 ~ /^0x/ && NF >= 4) {
            section = $1; address = $2; size = $3; file = $4
        } else {
            pending = ""
            next
        }
        pending = ""
        if (output ~ /^\.(bss|debug|zdebug|stab)/ || section ~ /^\.bss/ || address ~ /^0x0+$/) next
        bytes = hex(size)
        if (bytes == 0) next
        total += bytes
        if (output ~ /^\.(idata|edata|reloc|rsrc)$/) by_component["import and export tables, resources, relocations"] += bytes
        else by_component[component(file, section)] += bytes
        by_output[output] += bytes
    }
    END {
        for (c in by_component) printf "%10d  %s\n", by_component[c], c | "sort -rn"
        close("sort -rn")
        printf "%10d  all input sections (", total
        sep = ""
        for (o in by_output) { printf "%s%s %d", sep, o, by_output[o]; sep = ", " }
        printf ")\n"
        if (dll_size > 0) printf "%10d  headers and alignment\n%10d  the DLL\n", dll_size - total, dll_size
    }
' "$map"
