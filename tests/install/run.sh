#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a program
# outside the tree against it: through find_package and through pkg-config.
#   tests/install/run.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in bin/vornaki bin/vz bin/unvz bin/vzcat include/vornaki/vornaki.hpp share/man/man1/vornaki.1 \
  share/man/man1/vz.1 share/man/man1/unvz.1 share/man/man1/vzcat.1 share/vornaki/vornaki.magic \
  share/bash-completion/completions/vz share/bash-completion/completions/unvz \
  share/bash-completion/completions/vzcat; do
  [ -e "$tmp/prefix/$f" ] || { echo "missing $f"; exit 1; }
done
# The other names are the same program under another name, and work so.
printf 'abcabcabc\n' > "$tmp/f"
"$tmp/prefix/bin/vz" "$tmp/f"
[ "$("$tmp/prefix/bin/vzcat" "$tmp/f.vz")" = abcabcabc ] || { echo "vzcat does not expand"; exit 1; }
rm "$tmp/f"
"$tmp/prefix/bin/unvz" "$tmp/f.vz"
[ "$(cat "$tmp/f")" = abcabcabc ] || { echo "unvz does not expand"; exit 1; }
cmake -S "$here" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/consumer"
if command -v pkg-config >/dev/null; then
  libdir=$(dirname "$(find "$tmp/prefix" -name vornaki.pc)")
  flags=$(PKG_CONFIG_PATH=$libdir pkg-config --cflags --libs vornaki)
  # The package names no language standard: the consumer's own choice holds.
  case " $flags " in *" -std="*) echo "pkg-config forces a language standard: $flags"; exit 1 ;; esac
  for std in c++20 c++23; do
    # shellcheck disable=SC2086
    c++ -std=$std -o "$tmp/pc-consumer" "$here/consumer.cpp" $flags
    "$tmp/pc-consumer"
  done
  # pkg-config cannot carry the standard, so a consumer built with its
  # flags alone gets the compiler's default, which may be older than C++20
  # (g++ 12: C++17). The header then says what it needs, first.
  # shellcheck disable=SC2086
  if c++ -std=c++17 -o "$tmp/pc-consumer17" "$here/consumer.cpp" $flags 2>"$tmp/c++17.err"; then
    echo "the header compiled below C++20"; exit 1
  fi
  grep -m1 'error' "$tmp/c++17.err" | grep -q 'vornaki.hpp> needs C++20 or later: compile with -std=c++20' ||
    { echo "below C++20 the first error does not name the standard needed:"; cat "$tmp/c++17.err"; exit 1; }
fi
