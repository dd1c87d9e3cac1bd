#!/usr/bin/env bash
# QualCal against a plain BAM copy: the same BAM counted by
# `driver -t N -r ref.fa -i sim.bam --algo QualCal -k known.vcf.gz t.txt`
# and copied by `samtools view -b -@N -o copy.bam sim.bam`. Each command runs
# `runs` times, interleaved; the lines show the median wall time and CPU
# (user + system) and the time ratio (ours / samtools, below 1 is faster).
# Then the table at N threads is checked against the one-thread table.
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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "wall cpu" of one command.
measure() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" bash -c "$1" >/dev/null 2>&1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=(); theirs=(); ourCpu=(); theirCpu=()
for ((i = 0; i < runs; i++)); do
  read -r w c <<<"$(measure "cd $data && '$driver' -t $threads -r ref.fa -i sim.bam --algo QualCal -k known.vcf.gz '$work/t.txt'")"
  ours+=("$w"); ourCpu+=("$c")
  read -r w c <<<"$(measure "samtools view -b -@$threads -o '$work/copy.bam' '$data/sim.bam'")"
  theirs+=("$w"); theirCpu+=("$c")
done
ow=$(printf '%s\n' "${ours[@]}" | median); tw=$(printf '%s\n' "${theirs[@]}" | median)
oc=$(printf '%s\n' "${ourCpu[@]}" | median); tc=$(printf '%s\n' "${theirCpu[@]}" | median)
echo "QualCal -t $threads:          wall ${ow}s cpu ${oc}s"
echo "samtools view -b -@$threads:  wall ${tw}s cpu ${tc}s"
awk -v a="$ow" -v b="$tw" 'BEGIN { printf "time ratio (QualCal / samtools): %.2f\n", a / b }'

(cd "$data" && "$driver" -t 1 -r ref.fa -i sim.bam --algo QualCal -k known.vcf.gz "$work/t1.txt" 2>/dev/null)
if cmp -s "$work/t.txt" "$work/t1.txt"; then echo "table at -t $threads equals the table at -t 1"; else echo "TABLES DIFFER" >&2; exit 1; fi
