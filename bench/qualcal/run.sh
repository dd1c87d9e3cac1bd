#!/usr/bin/env bash
# Recalibration against a plain BAM copy. The table pass
# `driver -t N -r ref.fa -i sim.bam --algo QualCal -k known.vcf.gz t.txt`, the
# apply pass `driver -t N -r ref.fa -i sim.bam -q t.txt --algo ReadWriter
# r.bam`, a plain ReadWriter pass and `samtools view -b -@N -o copy.bam
# sim.bam` each run `runs` times, interleaved; the lines show the median wall
# time, CPU (user + system) and peak memory, then the ratio of table + apply to
# one samtools pass (target at most 3) and of the apply pass to the plain
# ReadWriter pass. A last samtools pass copies the apply pass's output: the
# recalibrated qualities compress far worse than the simulation's one
# quality per read, so that line shows what the peer itself spends on the
# bytes the apply pass writes. Then the table at N threads is checked
# against the one-thread table (made with the default shards).
# The simulated genome is two contigs (650 kb): at the default shard size
# (1 Mb) that is two shards, so -t N would count on two threads. The driver
# passes cut 50 kb shards (--traverse_param 50000/1000): 13 shards, so
# the last few leave some of 8 threads idle (a whole genome at the default
# size has thousands; 5 kb shards here take about 5 % off the table pass).
# Usage: bench/qualcal/run.sh [build-dir] [reads] [threads] [runs]
# The data (the seeded simulation of the QualCal tests, `reads` reads,
# default 500,000) is made once in <build-dir>/bench-data/qualcal-<reads>
# (needs python3 with pysam).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
reads=${2:-500000}
threads=${3:-8}
runs=${4:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -c 'import pysam' 2>/dev/null || { echo "python3 with pysam is needed" >&2; exit 1; }

data="$build/bench-data/qualcal-$reads"
if [ ! -s "$data/sim.bam" ]; then
  echo "making $data ($reads reads) ..." >&2
  "$python" "$root/variant/test/algo/qcal/simulate_qualcal.py" "$data" --reads "$reads"
fi
shards=(--traverse_param 50000/1000)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

names=(table apply plain samtools samtools-r)
declare -A walls cpus mems
for ((i = 0; i < runs; i++)); do
  cd "$data"
  timed table "$driver" -t "$threads" "${shards[@]}" -r ref.fa -i sim.bam --algo QualCal -k known.vcf.gz "$out/t.txt"
  walls[table]+="$secs "; cpus[table]+="$cpu "; mems[table]=$mem
  timed apply "$driver" -t "$threads" "${shards[@]}" -r ref.fa -i sim.bam -q "$out/t.txt" --algo ReadWriter "$out/r.bam"
  walls[apply]+="$secs "; cpus[apply]+="$cpu "; mems[apply]=$mem
  timed plain "$driver" -t "$threads" "${shards[@]}" -r ref.fa -i sim.bam --algo ReadWriter "$out/p.bam"
  walls[plain]+="$secs "; cpus[plain]+="$cpu "; mems[plain]=$mem
  timed samtools samtools view -b -@"$threads" -o "$out/copy.bam" sim.bam
  walls[samtools]+="$secs "; cpus[samtools]+="$cpu "; mems[samtools]=$mem
  timed samtools-r samtools view -b -@"$threads" -o "$out/copy-r.bam" "$out/r.bam"
  walls[samtools-r]+="$secs "; cpus[samtools-r]+="$cpu "; mems[samtools-r]=$mem
done
declare -A wall cpu
for n in "${names[@]}"; do
  # shellcheck disable=SC2086
  wall[$n]=$(median ${walls[$n]})
  # shellcheck disable=SC2086
  cpu[$n]=$(median ${cpus[$n]})
  printf "%-10s wall %7.3f s  cpu %7.3f s  peak %5d MB\n" "$n" "${wall[$n]}" "${cpu[$n]}" "${mems[$n]}"
done
awk -v t="${wall[table]}" -v a="${wall[apply]}" -v s="${wall[samtools]}" -v p="${wall[plain]}" -v sr="${wall[samtools-r]}" \
  -v ct="${cpu[table]}" -v ca="${cpu[apply]}" -v cs="${cpu[samtools]}" 'BEGIN {
  printf "time ratio (table + apply) / samtools: %.2f (target <= 3)\n", (t + a) / s
  printf "cpu ratio (table + apply) / samtools: %.2f\n", (ct + ca) / cs
  printf "time ratio apply / plain ReadWriter: %.2f\n", a / p
  printf "time ratio apply / samtools copy of the apply output: %.2f\n", a / sr }'
"$driver" -t 1 -r ref.fa -i sim.bam --algo QualCal -k known.vcf.gz "$out/t1.txt" 2>/dev/null
if cmp -s "$out/t.txt" "$out/t1.txt"; then echo "table at -t $threads equals the table at -t 1"; else echo "TABLES DIFFER" >&2; exit 1; fi
