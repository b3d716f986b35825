# SPDX-License-Identifier: MIT
# Bash completion of servdb(1): its commands, their options, file names, and
# for `servdb name` the names and aliases of the source that the command
# line names (the default sources when it names none).

# Whether WORD names one of OPTIONS, in full or abbreviated as servdb
# accepts it (--d for --db).
_servdb_is_option() {
    local word=$1 option
    shift
    [[ $word == --?* ]] || return 1
    for option; do [[ $option == "$word"* ]] && return 0; done
    return 1
}

# Whether WORD, an argument of COMMAND, is an option whose file name comes
# next: a long one, or a bundle of short ones ending in -o (-qo).
_servdb_takes_file() {
    case $1 in
    build) [[ $2 == -[!-]*o ]] || _servdb_is_option "$2" --output --source ;;
    port | name | list) _servdb_is_option "$2" --db --file ;;
    status) _servdb_is_option "$2" --db ;;
    *) return 1 ;;
    esac
}

# The --db and --file options on the command line, for `servdb list`.
_servdb_sources() {
    local i word
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        # --db=FILE in one word, where COMP_WORDBREAKS lacks the equals sign.
        if [[ $word == --*=* ]] && _servdb_is_option "${word%%=*}" --db --file; then
            printf '%s\n' "$word"
        elif _servdb_is_option "$word" --db --file; then
            if [[ ${COMP_WORDS[i + 1]} == = ]]; then
                printf '%s\n' "$word" "${COMP_WORDS[i + 2]}"
            else
                printf '%s\n' "$word" "${COMP_WORDS[i + 1]}"
            fi
        fi
    done
}

# The names and aliases of the source, or NAME/PROTO pairs once the word
# being completed holds a slash.
_servdb_names() {
    local servdb=$1 cur=$2 sources
    mapfile -t sources < <(_servdb_sources)
    if [[ $cur == */* ]]; then
        "$servdb" list "${sources[@]}" 2>/dev/null |
            awk -v name="${cur%%/*}" '{
                split($2, port, "/")
                for (i = 1; i <= NF; i++)
                    if ((i == 1 || i >= 3) && $i == name) print name "/" port[2]
            }' | sort -u
    else
        "$servdb" list "${sources[@]}" 2>/dev/null |
            awk '{ print $1; for (i = 3; i <= NF; i++) print $i }' | sort -u
    fi
}

_servdb_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_servdb() {
    local servdb=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
    local commands="build check port name list status dump help"
    COMPREPLY=()
    ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --db=FILE: bash splits the word at the equals sign.
    [[ $cur == = ]] && { prev=${COMP_WORDS[COMP_CWORD - 1]}; cur=; }
    [[ $prev == = ]] && prev=${COMP_WORDS[COMP_CWORD - 2]}

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands -h --help -V --version" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]} options
    case $command in
    build) options="-o --output --source --strict --allow-empty --force -q --quiet -h --help" ;;
    check) options="--allow-empty -q --quiet -h --help" ;;
    port | name | list) options="--db --file -h --help" ;;
    status) options="--db -h --help" ;;
    dump) options="-h --help" ;;
    help)
        ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
        ;;
    *) return ;;
    esac
    if _servdb_takes_file "$command" "$prev"; then
        _servdb_files "$cur"
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    case $command in
    build | check | dump) _servdb_files "$cur" ;;
    name) mapfile -t COMPREPLY < <(compgen -W "$(_servdb_names "$servdb" "$cur")" -- "$cur") ;;
    esac
}

complete -F _servdb servdb
