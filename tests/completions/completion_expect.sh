# SPDX-License-Identifier: GPL-2.0-or-later
# What the bash completion tests share, sourced after the completion file
# with complete_function set (_cartlink, _cartsim):
#   expect "WORDS BEFORE THE CURSOR" "WORD BEING COMPLETED" EXPECTED...
# runs the completion there and counts a reply other than EXPECTED (in any
# order) in failures, saying what it got.
failures=0
expect() {
    local line=$1 cur=$2
    shift 2
    read -r -a COMP_WORDS <<<"$line"
    COMP_WORDS+=("$cur")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$complete_function"
    local got expected
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    expected=$(printf '%s\n' "$@" | sort)
    if [[ $got != "$expected" ]]; then
        printf 'FAIL: %s [%s]\n  want: %s\n  got:  %s\n' "$line" "$cur" \
            "$(printf '<%s> ' "$@")" "$(printf '<%s> ' "${COMPREPLY[@]}")"
        failures=$((failures + 1))
    fi
}
