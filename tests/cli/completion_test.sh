#!/usr/bin/env bash
# The bash completion of korvane-cli: what it offers in a small directory of files, and that it
# knows every subcommand and option that `korvane-cli --help` lists, so that it cannot fall
# behind the command line unnoticed.
#   tests/cli/completion_test.sh COMPLETION_FILE KORVANE_CLI
set -euo pipefail
completion=$(realpath "$1")
cli=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tables docs
touch a.db 'my notes.txt' tally.txt

# shellcheck source=/dev/null
source "$completion"
spec=$(complete -p korvane-cli) || { echo "completion: korvane-cli has no completion" >&2; exit 1; }
function=${spec#*-F }
function=${function%% *}

# Prints what the completion offers for the words given, the last being the word under the
# cursor, sorted, one per line.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" korvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}

failures=0
fail() {
    echo "completion: $*" >&2
    failures=$((failures + 1))
}

# words typed (|-separated, the last one under the cursor) | what must be offered (|-separated)
cases=(
    "korvane-cli|ba                         => batch"
    "korvane-cli|i                          => import|ingest|ingest-dir"
    "korvane-cli|--                         => --help|--version"
    "korvane-cli|batch|--                   => --csv|--fold-case|--help|--min-count|--relationships|--seed|--sentence|--stopwords|--unique-sources|--verify"
    "korvane-cli|batch|--s                  => --seed|--sentence|--stopwords"
    "korvane-cli|export|--                  => --help|--reconstruct"
    "korvane-cli|ingest-dir|docs|--         => --help|--into"
    "korvane-cli|report|--                  => --help"
    "korvane-cli|batch|                     => a.db|docs|my notes.txt|tables|tally.txt"
    "korvane-cli|report|my                  => my notes.txt"
    "korvane-cli|export|--reconstruct|a.db| => a.db|docs|my notes.txt|tables|tally.txt"
    "korvane-cli|ingest|my notes.txt|       => a.db|docs|my notes.txt|tables|tally.txt"
    "korvane-cli|ingest-dir|                => docs|tables"
    "korvane-cli|ingest-dir|docs|--into|    => docs|tables"
    "korvane-cli|batch|--csv|t              => tables"
    "korvane-cli|batch|--csv|=|t            => tables"
    "korvane-cli|batch|--sentence|--seed|   => "
    "korvane-cli|kwic|--                    => --fold-case|--help|--width"
    "korvane-cli|kwic|--width|              => "
    "korvane-cli|frobnicate|                => "
)
for c in "${cases[@]}"; do
    words=${c%%=>*}
    words=$(sed 's/ *$//' <<<"$words")
    expected=$(sed 's/^ *//' <<<"${c#*=>}" | tr '|' '\n' | sed '/^$/d')
    IFS='|' read -r -a argv <<<"$words"
    # A trailing "|" means an empty word under the cursor, which read drops.
    [[ $words == *'|' ]] && argv+=("")
    got=$(offers "${argv[@]}")
    [ "$got" = "$expected" ] ||
        fail "'${words//|/ }' offers [$(paste -sd, <<<"$got")], expected [$(paste -sd, <<<"$expected")]"
done

# Every subcommand and option of the command line itself.
help=$("$cli" --help)
mapfile -t subcommands < <(sed -n '/^Subcommands:/,/^$/{/^  [a-z]/s/^  \([^ ]*\).*/\1/p}' <<<"$help")
[ ${#subcommands[@]} -gt 0 ] || fail "no subcommands found in korvane-cli --help:"$'\n'"$help"
options_in() { grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z-]*' | sed 's/.*--/--/'; }

for option in $(options_in <<<"$help"); do
    grep -qx -- "$option" <<<"$(offers korvane-cli --)" || fail "korvane-cli $option is not offered"
done
for sub in "${subcommands[@]}"; do
    grep -qx -- "$sub" <<<"$(offers korvane-cli "${sub:0:1}")" ||
        fail "subcommand $sub is not offered"
    offered=$(offers korvane-cli "$sub" --)
    for option in $(options_in <<<"$("$cli" "$sub" --help)"); do
        grep -qx -- "$option" <<<"$offered" || fail "korvane-cli $sub $option is not offered"
    done
done

[ $failures -eq 0 ] || exit 1
echo "completion: ${#cases[@]} cases and ${#subcommands[@]} subcommands of korvane-cli --help passed"
