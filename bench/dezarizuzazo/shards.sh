#!/usr/bin/env bash
# DEzarizuzazo's records from --shard runs joined by --merge against one whole
# run, on the simulation kit's large tumor-normal set: the whole run at
# -t THREADS, then three --shard runs (the first two cut chr1 and chr2 inside
# a contig) at -t THREADS, their parts joined by --merge; the records are
# compared byte for byte after the command-line header line.
# Usage: bench/dezarizuzazo/shards.sh [build-dir] [threads] [set-dir]
#   (defaults: build, 8, <build-dir>/bench-data/sim-large, made once)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
data=${3:-$build/bench-data/sim-large}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
. "$root/bench/lib/sets.sh"
large_set "$data" "$threads"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo DEzarizuzazo
  --tumor_sample tumor --normal_sample normal)
body() { bcftools view --no-version "$1" | grep -v '^##BrevantoCommandLine' | md5sum | cut -c1-32; }
"$driver" -t "$threads" "${run[@]}" "$out/whole.vcf.gz" 2>"$out/whole.err"
shards=("--shard chr1:1-500000" "--shard chr1:500001-1000000 --shard chr2:1-300000"
  "--shard chr2:300001-1000000 --shard chr3 --shard chr4 --shard chr5")
parts=()
for i in 0 1 2; do
  # shellcheck disable=SC2086
  "$driver" -t "$threads" ${shards[$i]} "${run[@]}" "$out/part$i.vcf.gz" 2>"$out/part$i.err"
  parts+=("$out/part$i.vcf.gz")
done
"$driver" --algo DEzarizuzazo --merge "$out/merged.vcf.gz" "${parts[@]}" 2>"$out/merge.err"
printf 'records of --shard runs joined by --merge against the whole run: %s\n' \
  "$([ "$(body "$out/merged.vcf.gz")" = "$(body "$out/whole.vcf.gz")" ] && echo same || echo DIFFERENT)"
