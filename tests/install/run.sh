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
for f in bin/vornaki include/vornaki/vornaki.hpp share/man/man1/vornaki.1; do
  [ -e "$tmp/prefix/$f" ] || { echo "missing $f"; exit 1; }
done
cmake -S "$here" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/consumer"
if command -v pkg-config >/dev/null; then
  libdir=$(dirname "$(find "$tmp/prefix" -name vornaki.pc)")
  # shellcheck disable=SC2046
  c++ -o "$tmp/pc-consumer" "$here/consumer.cpp" $(PKG_CONFIG_PATH=$libdir pkg-config --cflags --libs vornaki)
  "$tmp/pc-consumer"
fi
