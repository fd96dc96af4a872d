#!/bin/sh
# Packing ratio and speed of zab (levels 1-5, plain and -mm) beside gzip -6/-9 and
# libdeflate-gzip -1/-6/-9 on the single files of the corpus, in one run.
#
#   bench/pack_bench.sh [ZAB_BINARY] [CORPUS_DIR] [RUNS]
#
# Every figure is a whole process: the wall time of the command that reads the file
# and writes the packed result (zab writes an archive in a scratch directory, the
# others write to /dev/null). With RUNS > 1 the fastest run counts. Ratio = packed
# size / original size (for zab the archive, headers included).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
zab=${1:-$here/../build/zab}
corpus=${2:-$here/../../shared/corpus/single}
runs=${3:-1}

[ -x "$zab" ] || { echo "no zab binary at $zab (build it, or pass its path)" >&2; exit 2; }
command -v gzip >/dev/null || { echo "gzip is missing" >&2; exit 2; }
have_ldg=1
command -v libdeflate-gzip >/dev/null || { have_ldg=0; echo "note: libdeflate-gzip is missing (Debian package libdeflate-tools)" >&2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zab-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

now() { date +%s.%N; }

# measure NAME FILE COMMAND...: runs COMMAND (which must leave its output size in
# $scratch/size), prints one line.
measure() {
  name=$1; file=$2; shift 2
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    start=$(now)
    "$@"
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    i=$((i + 1))
  done
  orig=$(stat -c %s "$file")
  packed=$(cat "$scratch/size")
  awk -v n="$name" -v f="$(basename "$file")" -v o="$orig" -v p="$packed" -v t="$best" \
    'BEGIN { printf "%-22s %-24s %10d %7.4f %8.1f\n", f, n, p, p / o, (t > 0 ? o / t / 1e6 : 0) }'
}

run_filter() {  # FILE COMMAND...: COMMAND -c FILE, size of its output
  file=$1; shift
  "$@" -c "$file" | wc -c > "$scratch/size"
}

run_zab() {  # FILE SWITCHES...
  file=$1; shift
  rm -f "$scratch/a.zab"
  ZAB_HOME=$scratch "$zab" a -y "$@" "$scratch/a.zab" "$file" > /dev/null
  stat -c %s "$scratch/a.zab" > "$scratch/size"
}

printf "%-22s %-24s %10s %7s %8s\n" file packer packed ratio MB/s
for file in "$corpus"/*; do
  [ -f "$file" ] || continue
  # Read the file once so that every packer starts from the page cache.
  cat "$file" > /dev/null
  measure "gzip -6" "$file" run_filter "$file" gzip -6
  measure "gzip -9" "$file" run_filter "$file" gzip -9
  if [ "$have_ldg" = 1 ]; then
    for l in 1 6 9; do measure "libdeflate-gzip -$l" "$file" run_filter "$file" libdeflate-gzip -$l; done
  fi
  for l in 1 2 3 4 5; do measure "zab -m$l" "$file" run_zab "$file" -m$l; done
  for l in 1 2 3 4 5; do measure "zab -m$l -mm" "$file" run_zab "$file" -m$l -mm; done
  echo
done
