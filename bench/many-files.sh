#!/usr/bin/env bash
# Many small files: vz against the DOS form run once per file, in a loop and
# under xargs -P, with compress and gzip -1 for scale. Builds a tree of
# files of 1 to 100 KB from slices of the machine's headers and programs
# (the same tree every time on one machine; nothing of it is kept), checks
# that every file comes back exactly, and prints a Markdown table.
#
#   bench/many-files.sh BUILD_DIR [NFILES]
#   TREE=1 bench/many-files.sh BUILD_DIR [NFILES]   (a deep tree, vz -r alone)
#
# RUNS sets the timed rounds (default 5), after one warm-up run of each
# command; every round runs each command once.
set -euo pipefail
build=$(realpath "${1:?usage: bench/many-files.sh BUILD_DIR [NFILES]}")
nfiles=${2:-2000}
runs=${RUNS:-5}
vornaki=$build/vornaki
vz=$build/vz
for tool in hyperfine compress gzip python3; do
  command -v "$tool" >/dev/null || { apt-get update -qq && apt-get install -y -qq hyperfine ncompress gzip python3; break; }
done
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/many-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sources: headers and programs, concatenated in a fixed order.
find /usr/include -name '*.h' -type f 2>/dev/null | LC_ALL=C sort | sed -n '1,3000p' | xargs cat > text.src
find /usr/bin -maxdepth 1 -type f -size +64k 2>/dev/null | LC_ALL=C sort | sed -n '1,40p' | xargs cat > bin.src

# The deep-tree mode (TREE=1): NFILES files (default 5,500) of 1 to 100 KB in
# directories up to six deep, about one directory to three files, as a home
# directory or a copied disk holds them; vz -r compresses the tree and
# expands it again at 1, 2, 4 and 8 threads and one per core, and the table
# gives each run's speed-up over one thread and its share of linear.
if [ -n "${TREE:-}" ]; then
  [ $# -ge 2 ] || nfiles=5500
  python3 - "$nfiles" <<'EOF'
import os, random, sys
n = int(sys.argv[1])
rng = random.Random(2)
srcs = [open(name, 'rb').read() for name in ('text.src', 'bin.src')]
dirs = []
for i in range(n):
    if i % 3 == 0:
        parent = rng.choice(dirs) if dirs and rng.random() < 0.7 else 't'
        if parent.count('/') >= 6:
            parent = 't'
        d = os.path.join(parent, 'd%04d' % len(dirs))
        os.makedirs(d, exist_ok=True)
        dirs.append(d)
    src = srcs[0] if i % 4 else srcs[1]
    size = rng.randint(1024, 100 * 1024)
    at = rng.randrange(0, len(src) - size)
    with open(os.path.join(rng.choice(dirs), 'f%05d' % i), 'wb') as f:
        f.write(src[at:at + size])
EOF
  ndirs=$(find t -type d | wc -l)
  # Every timed run works on a fresh copy (new directories, the inputs
  # linked into them). On an ext4 without a journal a new inode is never one
  # freed in the last minute while the block that holds it is cached, and
  # the search past thousands of them runs under a lock that every thread of
  # the file system shares: perf showed a fifth of an expansion on 15
  # threads spent spinning there when each run followed the removal of the
  # last run's outputs. That is the file system's, not any tool's, and a
  # tree expanded for the first time meets none of it. So as root the last
  # run's tree is removed, written out and dropped from the cache (the
  # inputs are then read back in); otherwise it is moved aside until the
  # end, which fills the page cache and slows the later rounds. Each run
  # starts once the last one's outputs are on the disk.
  "$vz" -rq -k t
  mkdir gone
  cp -a t packed.src
  find packed.src -type f ! -name '*.vz' -delete
  find t -name '*.vz' -delete
  mv t t.src
  sleep 61
  if [ -w /proc/sys/vm/drop_caches ]; then
    fresh() {
      echo "rm -rf $1 && sync && echo 1 > /proc/sys/vm/drop_caches && cp -al $1.src $1 &&" \
        "find $1 -type f -exec cat {} + > /dev/null && cat $vz > /dev/null && sync"
    }
  else
    fresh() { echo "mv $1 gone/\$(date +%s%N) && cp -al $1.src $1 && sync"; }
  fi
  declare -a tnames tcmds tprep
  # What the machine gives work that shares nothing: one single-thread vz
  # per core, each over its own share of the files, split evenly in
  # advance (no walk, no common list).
  (cd t.src && find . -type f | LC_ALL=C sort) | sed 's|^\./|t/|' | split -n r/"$cores" - tshare.
  (cd packed.src && find . -type f | LC_ALL=C sort) | sed 's|^\./|packed/|' | split -n r/"$cores" - pshare.
  for t in 1 2 4 8 0; do
    tnames+=("vz -r -T$t"); tcmds+=("$vz -rq -T$t t"); tprep+=("$(fresh t)")
  done
  tnames+=("$cores processes of vz -T1"); tcmds+=("for s in tshare.*; do xargs -a \$s $vz -q -T1 & done; wait")
  tprep+=("$(fresh t)")
  cp -al t.src t
  cp -al packed.src packed
  for t in 1 2 4 8 0; do
    tnames+=("vz -dr -T$t"); tcmds+=("$vz -drq -T$t packed"); tprep+=("$(fresh packed)")
  done
  tnames+=("$cores processes of vz -d -T1"); tcmds+=("for s in pshare.*; do xargs -a \$s $vz -dq -T1 & done; wait")
  tprep+=("$(fresh packed)")
  for i in "${!tcmds[@]}"; do
    hyperfine --style none --runs 1 --prepare "${tprep[$i]}" -- "${tcmds[$i]}" >/dev/null 2>&1 ||
      { echo "failed: ${tcmds[$i]}" >&2; exit 1; }
  done
  for ((r = 0; r < runs; r++)); do
    for i in "${!tcmds[@]}"; do
      hyperfine --style none --runs 1 --prepare "${tprep[$i]}" --export-json "tree$i.$r.json" -- "${tcmds[$i]}" >/dev/null 2>&1
    done
  done
  printf '%s\n' "${tnames[@]}" > tree.names
  python3 - "$nfiles" "$ndirs" "$cores" "$runs" <<'EOF'
import json, statistics, sys
nfiles, ndirs, cores, runs = (int(x) for x in sys.argv[1:])
names = open("tree.names").read().split("\n")[:-1]
medians = [statistics.median(json.load(open(f"tree{i}.{r}.json"))["results"][0]["times"][0] for r in range(runs))
           for i in range(len(names))]
print(f"{nfiles} files of 1 to 100 KB in {ndirs} directories; {cores} cores; median wall time of {runs} rounds")
print()
print("| mode | run | wall time (s) | files/s | speed-up over -T1 | share of linear |")
print("|---|---|---|---|---|---|")
half = len(names) // 2
for k, (name, t) in enumerate(zip(names, medians)):
    one = medians[0] if k < half else medians[half]
    threads = cores if "processes" in name else int(name.split("-T")[1]) or cores
    mode = "compress" if k < half else "expand"
    print(f"| {mode} | {name} | {t:.3f} | {nfiles / t:.0f} | {one / t:.2f} | {100 * one / t / threads:.0f} % |")
EOF
  exit 0
fi
python3 - "$nfiles" <<'EOF'
import os, random, sys
n = int(sys.argv[1])
rng = random.Random(1)
srcs = [open(name, 'rb').read() for name in ('text.src', 'bin.src')]
for d in ('c', 'd', 'g', 'z'):
    os.makedirs(d, exist_ok=True)
names = []
for i in range(n):
    src = srcs[0] if i % 4 else srcs[1]  # three text files to one binary
    size = rng.randint(1024, 100 * 1024)
    at = rng.randrange(0, len(src) - size)
    name = 'f%04d' % i
    for d in ('c', 'g', 'z'):
        with open(os.path.join(d, name), 'wb') as f:
            f.write(src[at:at + size])
    names.append(name)
for d in ('c', 'g', 'z'):
    with open(d + '.list', 'w') as f:
        f.write(''.join(os.path.join(d, x) + '\n' for x in names))
EOF
total_bytes=$(cat c/* | wc -c)

# The compressed tree that the expanding runs start from.
for f in c/*; do "$vornaki" "$f" "d/${f#c/}.vz" /c/n >/dev/null; done
ls d/*.vz > d.list
sed 's|^c/|r/|' c.list > r.list
sed 's|^d/|rd/|' d.list > rd.list
# A build that can make its outputs durable is timed doing so too.
durable=
"$vz" --help | grep -q -- --synchronous && durable=1
for f in z/*; do compress -c "$f" > "$f.Z"; done
gzip -1 -k g/*
cp -r c orig

xargs_dos_c="xargs -P $cores -I{} $vornaki {} {}.vz /c/n < c.list > /dev/null"
xargs_dos_d="sed 's/\\.vz\$//' d.list | xargs -P $cores -I{} $vornaki {}.vz {} /d/n > /dev/null"
loop_dos_c="while read -r f; do $vornaki \"\$f\" \"\$f.vz\" /c/n; done < c.list > /dev/null"
loop_dos_d="while read -r f; do $vornaki \"\$f\" \"\${f%.vz}\" /d/n; done < d.list > /dev/null"
loop_dos_t="while read -r f; do $vornaki \"\$f\" /dev/null /d/n; done < d.list > /dev/null"
xargs_dos_t="xargs -P $cores -I{} $vornaki {} /dev/null /d/n < d.list > /dev/null"

# Before each timed run the outputs of the last are removed, so that every
# tool makes new files, as on a first run over a tree: replacing thousands of
# files at once is bound by the file system's freeing of the old ones, which
# is no tool's work.
declare -a names commands modes prepares
add() {
  names+=("$1"); modes+=("$2"); commands+=("$3")
  if [ $# -gt 3 ]; then prepares+=("$4"); return; fi
  case "$2/$1" in
    compress/compress*) prepares+=("rm -f z/*.Z") ;;
    compress/gzip*) prepares+=("rm -f g/*.gz") ;;
    compress/*) prepares+=("rm -f c/*.vz") ;;
    expand/compress*) prepares+=("rm -f z/f[0-9]*[0-9]") ;;
    expand/gzip*) prepares+=("rm -f g/f[0-9]*[0-9]") ;;
    expand/*) prepares+=("rm -f d/f[0-9]*[0-9]") ;;
    *) prepares+=("true") ;;
  esac
}
add "DOS form, a loop" compress "$loop_dos_c"
add "DOS form, xargs -P$cores" compress "$xargs_dos_c"
for t in 1 2 4 8 0; do add "vz -T$t" compress "xargs -a c.list $vz -fq -T$t"; done
# What making each output durable costs (fsync of the file and of its
# directory): --synchronous alone, and --rm, which waits for it before each
# removal and so works on a fresh copy of the inputs each time.
if [ -n "$durable" ]; then
  for t in 1 0; do add "vz -T$t --synchronous" compress "xargs -a c.list $vz -fq --synchronous -T$t"; done
  for t in 1 0; do add "vz -T$t --rm" compress "xargs -a r.list $vz -q --rm -T$t" "rm -rf r && cp -r orig r"; done
fi
add "compress, a loop" compress "while read -r f; do compress -c \"\$f\" > \"\$f.Z\"; done < z.list"
add "compress, xargs -P$cores" compress "xargs -P $cores -I{} sh -c 'compress -c {} > {}.Z' < z.list"
add "gzip -1, a loop" compress "while read -r f; do gzip -1 -kf \"\$f\"; done < g.list"
add "gzip -1, xargs -P$cores" compress "xargs -P $cores -n 20 gzip -1 -kf < g.list"
add "DOS form, a loop" expand "$loop_dos_d"
add "DOS form, xargs -P$cores" expand "$xargs_dos_d"
for t in 1 2 4 8 0; do add "vz -d -T$t" expand "xargs -a d.list $vz -dfq -T$t"; done
if [ -n "$durable" ]; then
  for t in 1 0; do add "vz -d -T$t --synchronous" expand "xargs -a d.list $vz -dfq --synchronous -T$t"; done
  for t in 1 0; do
    add "vz -d -T$t --rm" expand "xargs -a rd.list $vz -dq --rm -T$t" "rm -rf rd && mkdir rd && cp d/*.vz rd/"
  done
fi
add "compress -d, a loop" expand "while read -r f; do compress -dc \"\$f.Z\" > \"\$f\"; done < z.list"
add "compress -d, xargs -P$cores" expand "xargs -P $cores -I{} sh -c 'compress -dc {}.Z > {}' < z.list"
add "gzip -d, a loop" expand "while read -r f; do gzip -dkf \"\$f.gz\"; done < g.list"
add "gzip -d, xargs -P$cores" expand "sed 's/\$/.gz/' g.list | xargs -P $cores -n 20 gzip -dkf"
add "DOS form to /dev/null, a loop" test "$loop_dos_t"
add "DOS form to /dev/null, xargs -P$cores" test "$xargs_dos_t"
for t in 1 2 4 8 0; do add "vz -t -T$t" test "xargs -a d.list $vz -tq -T$t"; done

# The runs go in rounds, each command once per round after one warm-up run
# of each: this machine's speed moves from one minute to the next, and a
# ratio is only fair between commands timed in the same minutes.
time_once() {
  hyperfine --style none --runs 1 --prepare "${prepares[$1]}" --export-json "$2" -- "${commands[$1]}" >/dev/null 2>&1 ||
    { echo "failed: ${commands[$1]}" >&2; exit 1; }
}
for i in "${!commands[@]}"; do time_once "$i" warmup.json; done
for ((r = 0; r < runs; r++)); do
  for i in "${!commands[@]}"; do time_once "$i" "run$i.$r.json"; done
done

# Every file came back exactly, through every tool.
for f in orig/*; do
  n=${f#orig/}
  cmp -s "$f" "d/$n" || { echo "vz or the DOS form restored d/$n wrongly" >&2; exit 1; }
  cmp -s "$f" "c/$n" || { echo "c/$n changed" >&2; exit 1; }
done
for f in c/*.vz; do
  cmp -s "$f" "d/${f#c/}" || { echo "$f differs between vz and the DOS form" >&2; exit 1; }
done

python3 - "$total_bytes" "$nfiles" "$cores" <<EOF
import json, statistics, sys
total, nfiles, cores = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
names = """$(printf '%s\n' "${names[@]}")""".strip().split("\n")
modes = """$(printf '%s\n' "${modes[@]}")""".strip().split("\n")
runs = int("$runs")
medians = [statistics.median(json.load(open(f"run{i}.{r}.json"))["results"][0]["times"][0] for r in range(runs))
           for i in range(len(names))]
base = {}
for name, mode, t in zip(names, modes, medians):
    if name.startswith("DOS form") and "loop" in name:
        base[mode] = t
print(f"{nfiles} files of 1 to 100 KB, {total / 1e6:.1f} MB in all; {cores} cores; median wall time of {runs} rounds, each running every command once")
print()
print("| mode | command | wall time (s) | files/s | MB/s | speed-up over the DOS form in a loop |")
print("|---|---|---|---|---|---|")
for name, mode, t in zip(names, modes, medians):
    print(f"| {mode} | {name} | {t:.3f} | {nfiles / t:.0f} | {total / 1e6 / t:.1f} | {base[mode] / t:.2f} |")
EOF
