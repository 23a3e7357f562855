#!/usr/bin/env bash
# Each layer includes only itself and what lies below it:
#   stream < reference < fast < codec < lib < files < front
# and the fast tables see of the reference side only its rules: the
# hand-over (codec/handover.*) is the one place that sees both dictionaries.
set -u
root=${1:?usage: layers_test.sh SOURCE_DIR}
cd "$root" || exit 1

allowed() {  # the include patterns a file under $1 may use
    case $1 in
        include/*) echo '^$' ;;
        codec/stream/*) echo '^codec/stream/' ;;
        codec/reference/*) echo '^codec/(stream|reference)/' ;;
        codec/fast/*) echo '^codec/(stream|fast)/|^codec/reference/rules\.hpp$' ;;
        codec/*) echo '^codec/' ;;
        lib/*) echo '^(codec|lib)/' ;;
        files/*) echo '^(codec|lib|files)/' ;;
        front/*) echo '^(codec|lib|files|front)/' ;;
    esac
}

status=0
while IFS= read -r file; do
    pattern=$(allowed "$file")
    while IFS= read -r included; do
        if ! [[ $included =~ $pattern ]]; then
            echo "$file includes $included, which its layer may not include"
            status=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find include codec files lib front -name '*.hpp' -o -name '*.cpp' | sort)
exit $status
