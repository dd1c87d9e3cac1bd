#!/usr/bin/env bash
# OrientationBias on the simulation kit's large set with the oxoG-like
# artefact limited to AGT (and ACT), against `samtools view -b` over the same
# BAM (target: at most 1.0 x its wall time) and the peer's sequencing-artifact
# metrics for reference: wall times, their ratio, peak memory, the planted
# prior (f1r2_t of AGT) and its ratio to the median f1r2_t of the other G
# contexts. Then the peak memory on a 20 kb region read at 5,000x (made by
# the kit's read stage) next to the same region at 500x: the evidence is
# depth histograms, so the peak must stay flat.
# Usage: bench/orientation-bias/run.sh [build-dir] [threads] [extra kit overrides]
#   defaults: build, 8, none ("length=1000000" makes a reduced run)
# The sets are made once in <build-dir>/bench-data/orientation[-<hash>] and
# <build-dir>/bench-data/orientation-deep.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
extra=${3:-}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
kit="$root/variant/test/support/sim/simulate.py"
overrides=(--set artefact_context=AGT --set artefact_qual=30)
for kv in $extra; do overrides+=(--set "$kv"); done
tag=${extra:+-$(echo "$extra" | md5sum | cut -c1-8)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"
cd "$out"

# The planted prior and its ratio to the median of the other G contexts.
signal() {
  local prior median
  prior=$(awk -F'\t' '$1 == "AGT" { print $6 }' "$1")
  median=$(awk -F'\t' 'NR > 2 && substr($1, 2, 1) == "G" && $1 != "AGT" { print $6 }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  awk -v p="$prior" -v m="$median" 'BEGIN { printf "%g %.1f\n", p, (m > 0 ? p / m : 0) }'
}

data="$build/bench-data/orientation$tag"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large "${overrides[@]}" --threads "$threads" "$data" >/dev/null
fi

timed ours "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo OrientationBias \
  --tumor_sample tumor --f1r2_stats ev priors.tsv
ours=$secs ourPeak=$mem
timed samtools samtools view -b -@"$threads" -o /dev/null "$data/tumor.bam"
sam=$secs
peer="-"
if command -v PicardCommandLine >/dev/null && command -v samtools >/dev/null; then
  ln -sf "$data/ref.fa" ref.fa
  ln -sf "$data/ref.fa.fai" ref.fa.fai
  samtools dict ref.fa -o ref.dict
  timed peer PicardCommandLine -XX:+UseSerialGC CollectSequencingArtifactMetrics I="$data/tumor.bam" O=p R=ref.fa
  peer=$(printf '%.2f' "$secs")
fi
read -r prior ratio <<< "$(signal priors.tsv)"
printf '%-10s %9s %9s %9s %7s %9s %12s %9s\n' set ours_s samtools_s peer_s ratio peak_MB AGT_f1r2_t x_median
printf '%-10s %9.2f %9.2f %9s %7.3f %9d %12s %9s\n' large "$ours" "$sam" "$peer" "$(echo "$ours / $sam" | bc -l)" \
  "$ourPeak" "$prior" "$ratio"

# The deep region: 20 kb of the set's first contig as its own reference.
deep="$build/bench-data/orientation-deep"
if [ ! -e "$deep/5000.bam" ]; then
  mkdir -p "$deep"
  contig=$(head -1 "$data/ref.fa.fai" | cut -f1)
  samtools faidx "$data/ref.fa" "$contig:100001-120000" | sed '1s/.*/>region/' > "$deep/region.fa"
  samtools faidx "$deep/region.fa"
  bwa index "$deep/region.fa" 2>/dev/null
  for depth in 500 5000; do
    echo "making $deep/$depth.bam ..." >&2
    /usr/bin/python3 "$kit" reads --ref "$deep/region.fa" --seed 7 --depth "$depth" --rg '@RG\tID:rg1\tSM:tumor' \
      --threads "$threads" "$deep/$depth.bam" "$deep/region.fa" >/dev/null
  done
fi
for depth in 500 5000; do
  timed deep "$driver" -t "$threads" -r "$deep/region.fa" -i "$deep/$depth.bam" --algo OrientationBias \
    --tumor_sample tumor "deep$depth.tsv"
  ours=$secs ourPeak=$mem
  timed samtools samtools view -b -@"$threads" -o /dev/null "$deep/$depth.bam"
  printf 'region 20 kb at %sx: ours %.2f s, samtools %.2f s, peak %d MB\n' "$depth" "$ours" "$secs" "$ourPeak"
done
