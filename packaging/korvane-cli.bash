# Bash completion of korvane-cli: its subcommands, their options, and file or directory names
# where a command expects them. Installed as share/bash-completion/completions/korvane-cli;
# tests/cli/completion_test.sh holds it to what `korvane-cli --help` lists.

# Names from the file system for the word being completed: files and directories, or with -d
# directories only. Names with spaces stay one candidate each.
_korvane_cli_names() {
    local kind=-f
    [[ ${1:-} == -d ]] && kind=-d
    compopt -o filenames 2>/dev/null || true
    mapfile -t COMPREPLY < <(compgen "$kind" -- "$cur")
}

_korvane_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # `--csv=DIR`: bash splits the word at "=", so the option is the word before it.
    if [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    # The subcommand is the first word after the program that is not an option.
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]}
            break
        fi
    done

    local options names=-f
    case $command in
        "")
            if [[ $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W \
                    "report export reconstruct import ingest ingest-dir batch kwic" -- "$cur")
            fi
            return 0
            ;;
        report | reconstruct | import | ingest) options="--help" ;;
        export) options="--reconstruct --help" ;;
        ingest-dir) options="--into --help" names=-d ;;
        batch)
            options="--csv --relationships --sentence --seed --min-count --unique-sources"
            options+=" --fold-case --stopwords --verify --help"
            ;;
        kwic) options="--width --fold-case --help" ;;
        *) return 0 ;;
    esac

    case $prev in
        --into | --csv)
            _korvane_cli_names -d
            return 0
            ;;
        --seed | --min-count | --width) return 0 ;; # a number: nothing to offer
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        _korvane_cli_names "$names"
    fi
    return 0
}

complete -F _korvane_cli korvane-cli
