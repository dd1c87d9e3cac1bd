#!/usr/bin/env bash
# The full Realigner pass (targets found and cleaned against their consensus
# sequences, every read through the ordered mate fixer) against
# `samtools view -b` writing the same BAM, both at N threads, `runs` times
# each, interleaved. Prints the medians of wall time, CPU (user + system)
# and peak memory, the time ratio Realigner / samtools view against its
# target (at most 2), and how many reads were moved.
# Usage: bench/realigner/run.sh [build-dir] [threads] [runs] [read pairs]
# The input (a random 10 Mb reference with a known indel every 2 kb, 30x of pairs
# drawn by wgsim from the haplotype that carries them, mapped by bwa mem) is
# made once in <build-dir>/bench-data (needs samtools, bcftools, bgzip,
# tabix, wgsim, bwa and python3).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
runs=${3:-3}
pairs=${4:-1500000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in samtools bcftools bgzip tabix wgsim bwa python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

data="$build/bench-data/realigner"
mkdir -p "$data"
ref="$data/ref.fa"
known="$data/indels.vcf.gz"
input="$data/pairs-$pairs.bam"
if [ ! -s "$input" ]; then
  echo "making $ref, $known and $input ($pairs pairs) ..." >&2
  python3 - "$ref" "$data/indels.vcf" <<'PY'
import random, sys
rng = random.Random(91)
seq = list("".join(rng.choices("ACGT", k=10_000_000)))
vcf = ["##fileformat=VCFv4.2", "##contig=<ID=chr1,length=%d>" % len(seq),
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]
for at in range(1000, len(seq) - 100, 2000):
    unit = rng.choice(["A", "C", "G", "T", "CA", "AGT"])
    tract = (unit * 12)[: 8 if len(unit) == 1 else 12]
    seq[at:at + len(tract)] = list(tract)
    anchor = seq[at - 1]
    if rng.random() < 0.5:
        vcf.append("chr1\t%d\t.\t%s\t%s\t.\tPASS\t." % (at, anchor + unit, anchor))
    else:
        vcf.append("chr1\t%d\t.\t%s\t%s\t.\tPASS\t." % (at, anchor, anchor + unit))
with open(sys.argv[1], "w") as fa:
    fa.write(">chr1\n")
    text = "".join(seq)
    fa.write("\n".join(text[i:i + 60] for i in range(0, len(text), 60)) + "\n")
with open(sys.argv[2], "w") as out:
    out.write("\n".join(vcf) + "\n")
PY
  samtools faidx "$ref"
  bgzip -fc "$data/indels.vcf" > "$known" && tabix -f -p vcf "$known"
  bcftools consensus -f "$ref" "$known" 2>/dev/null > "$data/hap.fa"
  wgsim -S 92 -N "$pairs" -1 100 -2 100 -d 350 -s 50 -e 0.002 -r 0 -R 0 "$data/hap.fa" "$data/r1.fq" "$data/r2.fq" \
    > /dev/null 2>&1
  bwa index "$ref" > /dev/null 2>&1
  bwa mem -t "$threads" -R '@RG\tID:g1\tSM:s1\tPL:ILLUMINA' "$ref" "$data/r1.fq" "$data/r2.fq" 2>/dev/null |
    samtools sort -@4 -m 1G -o "$input.tmp" -
  mv "$input.tmp" "$input"
  samtools index "$input"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
measure() {  # label command...: appends "wall cpu kb" to $out/<label>
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$out/time" "$@" > /dev/null 2> "$out/err" ||
    { cat "$out/err" >&2; exit 1; }
  awk '{printf "%s %.2f %d\n", $1, $2 + $3, $4}' "$out/time" >> "$out/$label"
}
for ((i = 0; i < runs; i++)); do
  measure realigner "$driver" -t "$threads" -r "$ref" -i "$input" --algo Realigner -k "$known" "$out/out.bam"
  measure samtools samtools view -b -@"$threads" -o "$out/view.bam" "$input"
done
median() { sort -n -k"$2" "$out/$1" | awk -v k="$2" '{v[NR] = $k} END {print v[int((NR + 1) / 2)]}'; }
for label in realigner samtools; do
  printf "%-10s wall %6ss  cpu %7ss  peak %8s KB\n" "$label" "$(median $label 1)" "$(median $label 2)" \
    "$(median $label 3)"
done
awk -v a="$(median realigner 1)" -v b="$(median samtools 1)" \
  'BEGIN {printf "time ratio Realigner / samtools view: %.2f (target <= 2)\n", (b > 0 ? a / b : 0)}'
echo "records: $(samtools view -c "$out/out.bam") out, $(samtools view -c "$input") in," \
  "$(samtools view "$out/out.bam" | grep -c 'OC:Z:' || true) moved"
