# shellcheck shell=bash
# Helpers of the package tests (sourced).

# The hicolor sizes that Vurd's icon comes in, besides the scalable one (read by the tests).
# shellcheck disable=SC2034
VURD_ICON_SIZES="16 22 24 32 48 64 128 256"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Skips the test (77) when a tool is missing.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || {
            echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
            exit 77
        }
    done
}

# desktop-file-validate passes and has nothing to say but hints.
validate_desktop_entry() {
    local out
    out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate rejects $1:"$'\n'"$out"
    out=$(grep -v ': hint: ' <<<"$out" || true)
    [ -z "$out" ] || fail "desktop-file-validate warns about $1:"$'\n'"$out"
}

# appstreamcli validate passes (no network) and the component belongs to the desktop entry of
# the same name.
validate_metainfo() {
    local file=$1 out id
    out=$(appstreamcli validate --no-net --no-color "$file" 2>&1) ||
        fail "appstreamcli rejects $file:"$'\n'"$out"
    id=$(basename "$file" .metainfo.xml)
    grep -q "<id>$id</id>" "$file" || fail "$file does not have the id $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$file" ||
        fail "$file does not launch $id.desktop"
}

# "WIDTH HEIGHT" of a PNG file, from its header.
png_size() {
    local -a b
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || {
        echo "not a PNG"
        return
    }
    read -r -a b <<<"$(od -An -tu1 -j16 -N8 "$1")"
    echo "$(((b[0] << 24) + (b[1] << 16) + (b[2] << 8) + b[3])) $(((b[4] << 24) + (b[5] << 16) + (b[6] << 8) + b[7]))"
}

# The forms of the usage lines of --help (stdin), one a line: "vurd [A | B]" and "vurd A | B".
help_forms() {
    sed -n 's/^\(Usage:\)\{0,1\} *vurd \(.*\)$/\2/p' | sed 's/^\[\(.*\)\]$/\1/' | sed 's/ | /\n/g' | sort -u
}

# The tags of the .TP items in one section of a manual page (stdin), as plain text: font
# changes gone, the words of the alternating macros (.BR, .BI, ...) joined.
man_tags() {
    awk -v want="$1" '
        function plain(line,    macro, n, i, c, inq, word, words, out, sep) {
            macro = line; sub(/[ \t].*/, "", macro)
            if (macro !~ /^\.(B|I|R|SM|BR|RB|BI|IB|IR|RI)$/) return line
            sub(/^[^ \t]*[ \t]*/, "", line)
            n = 0; word = ""; inq = 0
            for (i = 1; i <= length(line); i++) {
                c = substr(line, i, 1)
                if (c == "\"") { inq = !inq; continue }
                if (!inq && (c == " " || c == "\t")) { if (word != "") words[++n] = word; word = ""; continue }
                word = word c
            }
            if (word != "") words[++n] = word
            sep = (length(macro) == 3) ? "" : " "
            out = ""
            for (i = 1; i <= n; i++) out = out (i > 1 ? sep : "") words[i]
            return out
        }
        /^\.SH/ { s = $0; sub(/^\.SH[ \t]+/, "", s); gsub(/"/, "", s); insec = (s == want); next }
        !insec { next }
        /^\.TP/ { tag = 1; next }
        tag {
            t = plain($0)
            gsub(/\\f[BIRP]/, "", t); gsub(/\\-/, "-", t); gsub(/\\\(lq|\\\(rq/, "\"", t)
            print t; tag = 0
        }'
}

# Items of comma-separated lists (stdin), one a line, sorted.
split_items() {
    sed 's/, /\n/g' | sed 's/^ *//; s/ *$//' | grep -v '^$' | sort -u
}

# Fails unless two lists (one item a line) hold the same items; names what only one of them has.
same_sets() {
    local what=$1 name_a=$2 list_a=$3 name_b=$4 list_b=$5 only_a only_b
    only_a=$(comm -23 <(grep -v "^$" <<<"$list_a" | sort -u) <(grep -v "^$" <<<"$list_b" | sort -u) | tr '\n' ' ')
    only_b=$(comm -13 <(grep -v "^$" <<<"$list_a" | sort -u) <(grep -v "^$" <<<"$list_b" | sort -u) | tr '\n' ' ')
    [ -z "$only_a$only_b" ] && return
    fail "$what differ: only in $name_a: ${only_a:-none}; only in $name_b: ${only_b:-none}"
}
