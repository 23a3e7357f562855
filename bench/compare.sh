#!/usr/bin/env bash
# Compares Vornaki with compress, gzip and lz4 on a corpus built from files the
# machine has, whole process, several interleaved runs each. Every tool writes
# its output to a file in the same directory, as Vornaki must. Run after the
# Quick start build:   bench/compare.sh [build/vornaki]
# Prints one Markdown table. Only the ratios measured in one run compare;
# absolute figures vary between machines.
set -euo pipefail
vornaki=$(realpath "${1:-build/vornaki}")
runs=${RUNS:-5}
# Every timed command runs on one core (CORE, by default the last): on a
# shared machine a process that the scheduler moves between cores, or shares
# a core with another, varies far more between runs than the tools differ.
core=${CORE:-$(($(nproc) - 1))}

need=()
command -v compress >/dev/null || need+=(ncompress)
command -v gzip >/dev/null || need+=(gzip)
command -v lz4 >/dev/null || need+=(lz4)
command -v zstd >/dev/null || need+=(zstd)
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v taskset >/dev/null || need+=(util-linux)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  # Installing needs root; anyone else goes through sudo.
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "compare.sh: needs ${need[*]}; install them as root, or install sudo" >&2; exit 1; }
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update >/dev/null && "${as_root[@]}" apt-get install -y "${need[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
out=$work/out
mkdir -p "$corpus" "$out"

# Text: C and C++ headers; binaries: ELF files; both concatenated. (head
# closes the pipes early, which is not a failure.)
set +o pipefail
find /usr/include -type f \( -name '*.h' -o -name '*.hpp' \) -print0 | sort -z | xargs -0 cat 2>/dev/null \
  | head -c $((32 << 20)) > "$corpus/text-32M"
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +64k -print0 | sort -z \
  | xargs -0 file -N 2>/dev/null | grep ELF | cut -d: -f1 | xargs cat 2>/dev/null \
  | head -c $((32 << 20)) > "$corpus/binary-32M"
head -c $((8 << 20)) /dev/urandom > "$corpus/random-8M"
head -c $((8 << 20)) /dev/zero | tr '\0' 'a' > "$corpus/run-8M"
set -o pipefail
# The same text at several sizes, to show how the cost grows with size.
for mb in 1 8 64 256; do
  : > "$corpus/text-${mb}M"
  while [ "$(stat -c %s "$corpus/text-${mb}M")" -lt $((mb << 20)) ]; do
    cat "$corpus/text-32M" >> "$corpus/text-${mb}M"
  done
  truncate -s $((mb << 20)) "$corpus/text-${mb}M"
done

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
mbps() { python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1048576 / float(sys.argv[2])))' "$1" "$2"; }
pct() { python3 -c 'import sys; print("%.1f%%" % (100 * int(sys.argv[1]) / int(sys.argv[2])))' "$1" "$2"; }

# The commands of one file are timed in rounds, each command once per round
# (hyperfine, the first round after a warm-up), so that a machine whose speed
# drifts while the script runs slows every tool alike. Each starts after a
# sync: the files of the large inputs would otherwise leave the page cache
# writing back, and throttling, whichever command came next. Per command: the median
# of its rounds; against compress: the median of the per-round ratios.
time_rounds() {  # json files of the rounds; prints "name median" and "name/compress ratio" lines
  python3 - "$@" <<'PY'
import json, statistics, sys
rounds = [{r["command"]: r["median"] for r in json.load(open(f))["results"]} for f in sys.argv[1:]]
names = list(rounds[0])
for n in names:
    print(n, statistics.median(r[n] for r in rounds))
for n, ref in (("vc", "cc"), ("vd", "cd")):
    ratios = [r[ref] / max(r[n], 1e-6) for r in rounds]
    print(n + "/" + ref, "%.2f" % statistics.median(ratios))
    # The spread: the lowest and highest of the rounds.
    print(n + "/" + ref + "/range", "%.2f-%.2f" % (min(ratios), max(ratios)))
PY
}

echo "| file | tool | compress MB/s | expand MB/s | size | peak RSS c/d (KiB) | vs compress c / d | rounds' range c / d |"
echo "|---|---|---|---|---|---|---|---|"
# Small files, one process each: what a run costs to start and set up
# weighs as much as the bytes.
head -c 4096 "$corpus/text-32M" > "$corpus/text-4K"
head -c 30720 "$corpus/text-32M" > "$corpus/text-30K"

# FILES chooses some of them (FILES="text-32M binary-32M").
for f in ${FILES:-text-4K text-30K text-32M binary-32M random-8M run-8M text-1M text-8M text-64M text-256M}; do
  in=$corpus/$f
  size=$(stat -c %s "$in")
  cd "$out"
  # Reference files for the expansions.
  "$vornaki" "$in" "$f.vz" /c /n >/dev/null
  compress -c "$in" > "$f.Z" || true
  gzip -1 -c "$in" > "$f.gz"
  lz4 -1 -c "$in" > "$f.lz4" 2>/dev/null
  "$vornaki" "$f.vz" "$f.back" /d /n >/dev/null
  cmp -s "$in" "$f.back" || { echo "round trip failed for $f" >&2; exit 1; }

  # hyperfine runs each command through a shell: the paths go in quoted.
  v=$(printf %q "$vornaki") i=$(printf %q "$in") o=$(printf %q "$out/$f") p="taskset -c $core"
  cmds=(-n vc "$p $v $i $o.t.vz /c /n"
        -n vd "$p $v $o.vz $o.t.out /d /n"
        -n cc "$p compress -c $i > $o.t.Z"
        -n cd "$p compress -dc $o.Z > $o.t.Zd"
        -n gc "$p gzip -1 -c $i > $o.t.gz"
        -n gd "$p gzip -dc $o.gz > $o.t.gzd"
        -n lc "$p lz4 -1 -c $i > $o.t.lz4"
        -n ld "$p lz4 -dc $o.lz4 > $o.t.lz4d")
  jsons=()
  # A small file takes a millisecond or two: each round times it many times.
  per_round=1
  [ "$size" -lt $((1 << 20)) ] && per_round=50
  for r in $(seq "$runs"); do
    warm=0
    [ "$r" = 1 ] && warm=$per_round
    hyperfine --style none --warmup "$warm" --runs "$per_round" --prepare sync --export-json "$out/$f-$r.json" "${cmds[@]}" >/dev/null 2>&1
    jsons+=("$out/$f-$r.json")
  done
  cmp -s "$in" "$out/$f.t.out" || { echo "round trip failed for $f" >&2; exit 1; }
  declare -A t=()
  while read -r name value; do t[$name]=$value; done < <(time_rounds "${jsons[@]}")
  vc=${t[vc]} vd=${t[vd]} cc=${t[cc]} cd_=${t[cd]} gc=${t[gc]} gd=${t[gd]} lc=${t[lc]} ld=${t[ld]}

  vrc=$(peak_kb "$vornaki" "$in" "$out/$f.m.vz" /c /n)
  vrd=$(peak_kb "$vornaki" "$out/$f.vz" "$out/$f.m.out" /d /n)
  crc=$(peak_kb compress -c "$in")
  crd=$(peak_kb compress -dc "$out/$f.Z")
  grc=$(peak_kb gzip -1 -c "$in")
  grd=$(peak_kb gzip -dc "$out/$f.gz")
  lrc=$(peak_kb lz4 -1 -c "$in")
  lrd=$(peak_kb lz4 -dc "$out/$f.lz4")

  echo "| $f | vornaki | $(mbps "$size" "$vc") | $(mbps "$size" "$vd") | $(pct "$(stat -c %s "$f.vz")" "$size") | $vrc / $vrd | ${t[vc/cc]} / ${t[vd/cd]} | ${t[vc/cc/range]} / ${t[vd/cd/range]} |"
  echo "| $f | compress | $(mbps "$size" "$cc") | $(mbps "$size" "$cd_") | $(pct "$(stat -c %s "$f.Z")" "$size") | $crc / $crd | 1.00 / 1.00 | |"
  echo "| $f | gzip -1 | $(mbps "$size" "$gc") | $(mbps "$size" "$gd") | $(pct "$(stat -c %s "$f.gz")" "$size") | $grc / $grd | | |"
  echo "| $f | lz4 -1 | $(mbps "$size" "$lc") | $(mbps "$size" "$ld") | $(pct "$(stat -c %s "$f.lz4")" "$size") | $lrc / $lrd | | |"
  rm -f "$out/$f".t.* "$out/$f".m.* "$out/$f.back" "${jsons[@]}"
  unset t
done
echo
echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1); timed on core $core"
