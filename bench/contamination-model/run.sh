#!/usr/bin/env bash
# ContaminationModel on the simulation kit's large set with the tumor
# contaminated at 5 % (the normal unmixed), tumor-normal at THREADS threads,
# against `samtools view -b -@THREADS -o /dev/null` over tumor.bam and
# normal.bam: the wall-time ratio (target: at most 1.0), peak RSS, the share
# of the run that the end-of-run fit takes (the depth filter and the fits
# over the run's own pileup tables, timed apart), the segmentation time on
# 10^4 and 10^5 seeded het-like records, and the estimate's error.
# Usage: bench/contamination-model/run.sh [build-dir] [threads] [extra kit overrides]
#   defaults: build, 8, none ("pon=0" skips the panel normals the run does not read)
# The set is made once in <build-dir>/bench-data/contam-model[-<hash of the overrides>].
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
extra=${3:-}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
. "$root/bench/lib/build.sh"
bench_program "$build" contamination_model_bench
kit="$root/variant/test/support/sim/simulate.py"
overrides=(--set contam_tumor=0.05 --set contam_normal=0)
for kv in $extra; do overrides+=(--set "$kv"); done
tag=${extra:+$(echo "$extra" | md5sum | cut -c1-8)}
data="$build/bench-data/contam-model${tag:+-$tag}"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large "${overrides[@]}" --threads "$threads" "$data" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Wall seconds and peak KB of a command run in $out, into $wall and $peak.
# Also the CPU seconds (user + system) into $cpu: on a loaded machine
# compare those too.
measure() {
  (cd "$out" && /usr/bin/time -f '%e %M %U %S' -o "$out/time" "$@" 2>"$out/err" >/dev/null) ||
    { cat "$out/err" >&2; exit 1; }
  read -r wall peak user sys < "$out/time"
  cpu=$(echo "$user + $sys" | bc -l)
}

measure "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
  --algo ContaminationModel -v "$data/population.vcf.gz" --tumor_sample tumor --normal_sample normal \
  --tumor_segments seg.tsv --tumor_pileup tp.tsv --normal_pileup np.tsv cont.tsv
ours=$wall ourPeak=$peak ourCpu=$cpu
measure samtools view -b -@"$threads" -o /dev/null "$data/tumor.bam"
peer=$wall peerCpu=$cpu
measure samtools view -b -@"$threads" -o /dev/null "$data/normal.bam"
peer=$(echo "$peer + $wall" | bc -l) peerCpu=$(echo "$peerCpu + $cpu" | bc -l)
finish=$("$program" finish "$out/tp.tsv" "$out/np.tsv" | awk '{ print $2 }')
estimate=$(awk -F'\t' 'NR == 2 { print $2 }' "$out/cont.tsv")
truth=$(awk -F'\t' '$1 == "tumor" { print $3 }' "$data/contamination.tsv")
printf 'ours %.2f s, samtools passes %.2f s, ratio %.3f (target <= 1.0), peak %.1f MB\n' "$ours" "$peer" \
  "$(echo "$ours / $peer" | bc -l)" "$(echo "$ourPeak / 1024" | bc -l)"
printf 'cpu: ours %.2f s, samtools passes %.2f s, ratio %.3f\n' "$ourCpu" "$peerCpu" "$(echo "$ourCpu / $peerCpu" | bc -l)"
printf 'finish fit %.3f s, %.3f of the run\n' "$finish" "$(echo "$finish / $ours" | bc -l)"
"$program" segment 10000
"$program" segment 100000
printf 'estimate %s, planted %s, error %.4f\n' "$estimate" "$truth" "$(echo "$estimate - $truth" | bc -l)"
