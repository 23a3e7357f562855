#!/usr/bin/env bash
# Checks that file(1), given the magic entry alone, names .vz files with their
# original size and does not take other files for them, and that the entry
# compiles without a warning.
# Usage: magic_test.sh MAGIC_FILE
# Exit status 77 (skipped) when file(1) is not installed.

set -u
if ! command -v file >/dev/null; then
    echo "SKIP: file(1) is not installed"
    exit 77
fi
magic=${1:?usage: magic_test.sh MAGIC_FILE}
[[ $magic == /* ]] || magic=$PWD/$magic
[[ -r $magic ]] || { echo "cannot read $magic" >&2; exit 1; }

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The bytes "AB" compressed: size 2, date 2026-12-21, time 16:25:00, and the
# stream of the codes 041h and 042h.
printf '\xa8\x51\x58\xa8\x02\x00\x00\x00\x95\x5d\x20\x83\x08\x02\x80\x10' >ab.vz
# The largest size the header holds, with no stream after it.
printf '\xa8\x51\x58\xa8\xff\xff\xff\xff\x21\x00\x00\x00' >largest.vz
# One signature byte wrong.
printf '\xa8\x51\x58\xa9\x02\x00\x00\x00\x95\x5d\x20\x83\x08\x02\x80\x10' >wrong.vz
: >empty.vz

expect()
{
    local name=$1 want=$2 got
    got=$(file -m "$magic" -b "$name" 2>&1)
    [[ $got == "$want" ]] || fail "$name: got '$got', want '$want'"
}
expect ab.vz 'Vornaki compressed data, original size 2'
expect largest.vz 'Vornaki compressed data, original size 4294967295'

for name in wrong.vz empty.vz; do
    got=$(file -m "$magic" -b "$name" 2>&1)
    [[ $got != *Vornaki* ]] || fail "$name taken for a Vornaki file: '$got'"
done

got=$(file -m "$magic" -b --mime-type ab.vz 2>&1)
[[ $got == application/x-vornaki ]] || fail "mime type: got '$got'"
got=$(file -m "$magic" -b --extension ab.vz 2>&1)
[[ $got == vz ]] || fail "extension: got '$got'"

# file -C writes NAME.mgc into the current directory.
cp "$magic" entry
if ! out=$(file -C -m entry 2>&1) || [[ -n $out ]]; then
    fail "compiling: '$out'"
fi
[[ -s entry.mgc ]] || fail "compiling wrote no entry.mgc"
got=$(file -m entry.mgc -b ab.vz 2>&1)
[[ $got == 'Vornaki compressed data, original size 2' ]] ||
    fail "compiled entry: got '$got'"

if ((failures != 0)); then
    echo "magic test failed" >&2
    exit 1
fi
echo "magic test passed"
