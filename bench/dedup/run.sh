#!/usr/bin/env bash
# Duplicate marking against its peers on one synthetic coordinate-sorted BAM:
# the two driver passes (LocusCollector, then Dedup with --metrics) at -t N,
# `sambamba markdup -t N` and Picard MarkDuplicates, all writing BAM at one
# compression level. Prints wall time, CPU (user + system) and peak memory of
# each, and the wall-time ratios (targets: at most 0.5 of sambamba's, 0.1 of
# Picard's).
# Usage: bench/dedup/run.sh [build-dir] [threads] [pairs] [level]
# The genome (2 x 50 Mb) and the BAM of `pairs` molecules' read pairs
# (default 10,000,000: with the copies about 24 million reads) are made once
# in <build-dir>/bench-data/dedup (needs python3 and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
pairs=${3:-10000000}
level=${4:-1}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in samtools python3 sambamba PicardCommandLine; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
source "$root/bench/lib/timing.sh"

data="$build/bench-data/dedup"
input="$data/sim_$pairs.bam"
ref="$data/ref.fa"
if [ ! -s "$input" ]; then
  mkdir -p "$data"
  echo "making $input ($pairs molecules) ..." >&2
  PYTHONPATH="$root/variant/test/support/sim" python3 - "$ref" "$pairs" <<'PY' | samtools sort -@4 -m 1G -l 1 -O bam -o "$input.tmp" - || { rm -f "$input.tmp"; exit 1; }
import random, sys
from simkit import synthetic_genome
ref_path, molecules = sys.argv[1], int(sys.argv[2])
rng = random.Random(66)
contigs = [("chr1", 50000000), ("chr2", 50000000)]
seqs = synthetic_genome.write_reference(ref_path, contigs, rng)
out = sys.stdout
synthetic_genome.write_sam_header(out, contigs, "@RG\tID:rg1\tSM:s1\tLB:lib1\n@RG\tID:rg2\tSM:s1\tLB:lib1\n")
quals = [chr(33 + q) * 100 for q in range(15, 41)]
n = 0
write = out.write
for m in range(molecules):
    c = rng.randrange(2)
    name, length = contigs[c]
    insert = max(150, int(rng.gauss(350, 50)))
    pos = rng.randrange(1, length - insert - 10)
    mpos = pos + insert - 100
    s = seqs[name]
    a, b = s[pos - 1:pos + 99], s[mpos - 1:mpos + 99]
    rg = "rg1" if m % 3 else "rg2"
    # About one molecule in five has copies; some copies lie on the same
    # tile close to the first (optical duplicates).
    copies = 1 if rng.random() < 0.8 else rng.choice((2, 2, 3, 4))
    tile, x, y = rng.choice((1101, 1102, 2101, 2102)), rng.randrange(1000, 30000), rng.randrange(1000, 30000)
    for k in range(copies):
        if k and rng.random() < 0.3:
            cx, cy = x + rng.randrange(50), y + rng.randrange(50)
        else:
            cx, cy = rng.randrange(1000, 30000), rng.randrange(1000, 30000)
        n += 1
        qn = "I%d:1:FC:1:%d:%d:%d" % (n, tile, cx, cy)
        q1, q2 = quals[rng.randrange(26)], quals[rng.randrange(26)]
        f1, f2 = (99, 147) if m % 2 else (163, 83)
        write("%s\t%d\t%s\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" % (qn, f1, name, pos, mpos, insert, a, q1, rg))
        write("%s\t%d\t%s\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\n" % (qn, f2, name, mpos, pos, -insert, b, q2, rg))
PY
  mv "$input.tmp" "$input"
  samtools index "$input"
  samtools faidx "$ref"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
report() { printf '%-44s wall %8.2f s  cpu %8.2f s  peak %6d MB\n' "$1" "$secs" "$cpu" "$mem"; }

echo "input $input: $(samtools idxstats "$input" | awk '{ n += $3 + $4 } END { print n }') reads" >&2
timed collector "$driver" -t "$threads" -r "$ref" -i "$input" --algo LocusCollector --fun score_info "$out/score.txt.gz"
report "driver LocusCollector -t $threads"
pass1=$secs; cpu1=$cpu; mem1=$mem
timed dedup "$driver" -t "$threads" -r "$ref" -i "$input" --algo Dedup --score_info "$out/score.txt.gz" \
  --metrics "$out/ours.txt" --bam_compression "$level" "$out/ours.bam"
report "driver Dedup --metrics -t $threads"
ours=$(echo "$pass1 + $secs" | bc -l)
oursMem=$(( mem1 > mem ? mem1 : mem ))
printf '%-44s wall %8.2f s  cpu %8.2f s  peak %6d MB\n' "driver, both passes" "$ours" "$(echo "$cpu1 + $cpu" | bc -l)" "$oursMem"
timed sambamba sambamba markdup -t "$threads" -l "$level" --tmpdir "$out" "$input" "$out/sambamba.bam"
report "sambamba markdup -t $threads"
sambamba=$secs
timed picard PicardCommandLine MarkDuplicates I="$input" O="$out/picard.bam" M="$out/picard.txt" \
  COMPRESSION_LEVEL="$level" VALIDATION_STRINGENCY=SILENT TMP_DIR="$out"
report "Picard MarkDuplicates"
picard=$secs
printf 'ratio ours / sambamba %.3f (target <= 0.5)\n' "$(echo "$ours / $sambamba" | bc -l)"
printf 'ratio ours / Picard   %.3f (target <= 0.1)\n' "$(echo "$ours / $picard" | bc -l)"
echo "duplicate pairs: ours $(awk -F'\t' '$1 == "lib1" { print $7 }' "$out/ours.txt"), Picard $(awk -F'\t' '$1 == "lib1" { print $7 }' "$out/picard.txt")"
