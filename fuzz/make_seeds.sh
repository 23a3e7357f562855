#!/usr/bin/env bash
# Builds the seed corpora from small generated inputs:
#   fuzz/make_seeds.sh VORNAKI_BINARY OUT_DIR
# OUT_DIR/roundtrip gets plain inputs, OUT_DIR/expand their compressed files
# plus a few cut and flipped ones.
set -euo pipefail
bin=$1
out=$2
mkdir -p "$out/roundtrip" "$out/expand"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '' > "$tmp/empty"
printf 'A' > "$tmp/one"
printf 'AB' > "$tmp/two"
printf 'abcabcabcabc' > "$tmp/abc"
head -c 3000 /dev/zero | tr '\0' 'x' > "$tmp/run"
head -c 9000 /dev/urandom > "$tmp/random"
for i in $(seq 1 400); do printf 'the code dictionary learns %d strings per code\n' $((i % 7)); done > "$tmp/text"
head -c 20000 /bin/sh > "$tmp/binary"

for f in "$tmp"/*; do
  name=$(basename "$f")
  cp "$f" "$out/roundtrip/$name"
  "$bin" "$f" "$out/expand/$name.vz" /c /n > /dev/null
done
# The test vectors reach the rare events (256 becoming its own child, strings
# past 100 bytes); mutations after those points keep them.
vectors=$(dirname "$0")/../tests/vectors
for f in "$vectors"/*.vz; do
  name=$(basename "$f" .vz)
  cp "$vectors/$name" "$out/roundtrip/vector-$name"
  cp "$f" "$out/expand/vector-$name.vz"
done
# Damaged variants: cut short, and one byte changed.
for f in "$out"/expand/text.vz "$out"/expand/random.vz; do
  head -c 700 "$f" > "$f.cut"
  cp "$f" "$f.flip"
  size=$(stat -c %s "$f")
  printf '\x5a' | dd of="$f.flip" bs=1 seek=$((size / 2)) conv=notrunc status=none
done
