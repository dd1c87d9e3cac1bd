#!/usr/bin/env bash
# TNsv evidence collection on the simulation kit's large tumor-normal set,
# against delly on the same inputs and a plain BAM read of both inputs:
# wall time, the ratios and peak RSS. Then the clip evaluation on a 20 kb
# region read at 5,000x from a genome of shuffled 40-base segments of it
# (hundreds of breakpoint consensus records per 5 kb window, so the pool
# path runs), as one shard at 1 and at THREADS threads.
# Target: TNsv at most 0.5 x delly's wall time. delly runs over samples
# only, so OMP_NUM_THREADS=THREADS gives it two threads on a pair.
# The machine may be shared: the ratios are indicative.
# Usage: bench/tnsv/run.sh [build-dir] [threads] [depth] [set-dir]   (defaults: build, 8, 5000, the large set)
# The large set (the one bench/sim/run.sh makes) is made once in <build-dir>/bench-data/sim-large;
# a smaller run names another kit set (build/test/sim/small) and a lower depth.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
depth=${3:-5000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in delly samtools bwa; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
kit="$root/variant/test/support/sim/simulate.py"
data=${4:-$build/bench-data/sim-large}
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$kit" set --profile large --threads "$threads" "$data" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

tnsv() {  # tnsv NAME DRIVER_OPTIONS REF BAM...
  local name=$1 options=$2 ref=$3; shift 3
  local inputs="" bam
  for bam in "$@"; do inputs="$inputs -i $bam"; done
  local normal=""
  [ $# -gt 1 ] && normal="--normal_sample normal"
  # shellcheck disable=SC2086
  timed "$name" "$driver" $options -r "$ref" $inputs --algo TNsv --tumor_sample tumor $normal \
    --data_tmp_output "$out/$name.data.vcf.gz" --mate_tmp_output "$out/$name.mate.vcf.gz" "$out/$name"
}

tnsv ours "-t $threads" "$data/ref.fa" "$data/tumor.bam" "$data/normal.bam"
ours=$secs ours_mem=$mem
timed delly env OMP_NUM_THREADS="$threads" delly call -g "$data/ref.fa" -o "$out/delly.bcf" \
  "$data/tumor.bam" "$data/normal.bam"
delly=$secs delly_mem=$mem
start=$(date +%s.%N)
samtools view -b -@"$threads" -o /dev/null "$data/tumor.bam"
samtools view -b -@"$threads" -o /dev/null "$data/normal.bam"
end=$(date +%s.%N)
read=$(echo "$end - $start" | bc -l)
printf "set %s, %s threads:\n" "$(basename "$data")" "$threads"
printf '  TNsv          %8.2f s  peak %6d MB  %5d data, %6d mate lines\n' "$ours" "$ours_mem" \
  "$(zcat "$out/ours.data.vcf.gz" | grep -vc '^#')" "$(zcat "$out/ours.mate.vcf.gz" | grep -vc '^#')"
printf '  delly call    %8.2f s  peak %6d MB\n' "$delly" "$delly_mem"
printf '  samtools view %8.2f s (both BAMs)\n' "$read"
printf '  TNsv / delly %.3f (target <= 0.5), TNsv / read %.2f\n' "$(echo "$ours / $delly" | bc -l)" \
  "$(echo "$ours / $read" | bc -l)"

# The dense-breakpoint region: 20 kb of chr1, its reads from shuffled segments.
region="$out/region"
mkdir -p "$region"
samtools faidx "$data/ref.fa" chr1:20001-40000 | sed '1s/.*/>chr1/' > "$region/ref.fa"
samtools faidx "$region/ref.fa"
bwa index "$region/ref.fa" 2>/dev/null
/usr/bin/python3 - "$region/ref.fa" "$region/segments.fa" <<'PY'
import random, sys
seq = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))
segments = [seq[i:i + 40] for i in range(0, len(seq), 40)]
random.Random(113).shuffle(segments)
with open(sys.argv[2], "w") as f:
    f.write(">segments\n" + "".join(segments) + "\n")
PY
/usr/bin/python3 "$kit" reads --ref "$region/ref.fa" --seed 113 --depth "$depth" --rg '@RG\tID:t\tSM:tumor' \
  --threads "$threads" "$region/tumor.bam" "$region/segments.fa" >/dev/null
for t in 1 "$threads"; do
  tnsv "region$t" "-t $t --traverse_param 20000/5000" "$region/ref.fa" "$region/tumor.bam"
  printf 'region at %sx, one shard, %2s threads: %7.2f s  peak %6d MB  %d data lines\n' "$depth" "$t" "$secs" "$mem" \
    "$(zcat "$out/region$t.data.vcf.gz" | grep -vc '^#')"
done
