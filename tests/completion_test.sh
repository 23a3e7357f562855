#!/usr/bin/env bash
# shellcheck disable=SC1090 # the scripts under test are named at run time
# Drives the bash completion of vz, unvz and vzcat as bash would, in a
# directory holding a.txt, b.VZ, c.vz and sub/, once with plain bash and once
# with the bash-completion helpers loaded where they are installed.
# Usage: completion_test.sh COMPLETION_SCRIPT

set -u
script=${1:?usage: completion_test.sh COMPLETION_SCRIPT}
[[ $script == /* ]] || script=$PWD/$script
[[ -r $script ]] || { echo "cannot read $script" >&2; exit 1; }

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
: >a.txt
: >b.VZ
: >c.vz
mkdir sub

failures=0

# complete_line EXPECTED WORD... : completes the last WORD of the line made of the
# words and checks that the sorted offers are EXPECTED (words apart by one
# blank).  Plain bash splits at "=", so a line may hold "=" as a word.
complete_line()
{
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE=
    local w
    for w in "$@"; do
        if [[ $w == = || $COMP_LINE == *= ]]; then
            COMP_LINE+=$w
        else
            COMP_LINE+=${COMP_LINE:+ }$w
        fi
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vz 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
    if [[ $got != "$expected" ]]; then
        echo "FAIL ($mode): '$COMP_LINE': got '$got', want '$expected'" >&2
        failures=$((failures + 1))
    fi
}

# options_offered WORD... : the offers for the line hold the options that take
# values and no file names.
options_offered()
{
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vz 2>/dev/null
    local all=" ${COMPREPLY[*]} " want
    for want in -d -t -l -c -S -T -o --decompress --output= --suffix= --threads= --rm; do
        if [[ $all != *" $want "* ]]; then
            echo "FAIL ($mode): '$COMP_LINE': $want not offered in '$all'" >&2
            failures=$((failures + 1))
        fi
    done
    if [[ $all == *a.txt* || $all == *c.vz* ]]; then
        echo "FAIL ($mode): '$COMP_LINE': file names offered with options" >&2
        failures=$((failures + 1))
    fi
}

rows()
{
    options_offered vz -
    options_offered unvz -
    complete_line '--decompress' vz --dec

    # Expanding, testing, listing: directories and the suffix in any case.
    complete_line 'b.VZ c.vz sub' unvz ''
    complete_line 'b.VZ c.vz sub' vzcat ''
    complete_line 'b.VZ c.vz sub' vz -d ''
    complete_line 'b.VZ c.vz sub' vz --test ''
    complete_line 'b.VZ c.vz sub' vz -vl ''
    complete_line 'b.VZ c.vz sub' /usr/local/bin/unvz -v ''
    complete_line 'c.vz' vz -d c
    # A suffix of one's own, in each way of giving it.
    complete_line 'a.txt sub' unvz -S .TXT ''
    complete_line 'a.txt sub' vz -dS.txt ''
    complete_line 'a.txt sub' vz --suffix=.txt -d ''
    complete_line 'a.txt sub' vz --suffix = .txt -d ''

    # Compressing: every file and directory but those with the suffix,
    # which are compressed already.
    complete_line 'a.txt sub' vz ''
    complete_line 'a.txt sub' vz -v -T 4 ''
    complete_line 'a.txt' vz a
    complete_line 'b.VZ c.vz sub' vz -S .txt ''
    # --output= takes any file name, as -o does.
    complete_line 'a.txt b.VZ c.vz sub' vz --output ''
    complete_line 'a.txt b.VZ c.vz sub' vz --output = 
    # -o takes any file name, even when expanding.
    complete_line 'a.txt b.VZ c.vz sub' vz -d -o ''
    complete_line 'a.txt b.VZ c.vz sub' unvz -vo ''
    # After "--" a word starting with "-" is a file name, not an option.
    complete_line '' vz -- -

    # Values of -T; -S offers nothing.
    complete_line '0 1 2 4 8' vz -T ''
    complete_line '0 1 2 4 8' vz -dT ''
    complete_line '0 1 2 4 8' vz --threads ''
    complete_line '0 1 2 4 8' vz --threads =
    complete_line '4' vz --threads = 4
    complete_line '' vz -S ''

    # The options of a recovery; an output directory takes directories
    # alone, and the words after it are the inputs again.
    complete_line '--any-name' vz -d --any
    complete_line '--output-dir-flat= --output-dir-mirror=' vz -d --output-dir-
    complete_line 'sub' vz -d --output-dir-mirror ''
    complete_line 'sub' vz -d --output-dir-flat = 
    complete_line 'b.VZ c.vz sub' vz -d --output-dir-mirror sub ''
}

mode=plain
(
    source "$script"
    if declare -F _init_completion >/dev/null; then
        echo "FAIL: helpers defined before they were loaded" >&2
        exit 1
    fi
    rows
    exit $((failures != 0))
) || failures=$((failures + 1))

helpers=
for f in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
    [[ -r $f ]] && { helpers=$f; break; }
done
if [[ -n $helpers ]]; then
    mode=helpers
    (
        source "$helpers"
        source "$script"
        declare -F _init_completion >/dev/null || exit 1
        rows
        exit $((failures != 0))
    ) || failures=$((failures + 1))
else
    echo "bash-completion helpers not installed: checked plain bash only"
fi

if ((failures != 0)); then
    echo "completion test failed" >&2
    exit 1
fi
echo "completion test passed"
