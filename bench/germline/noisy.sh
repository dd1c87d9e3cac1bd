#!/usr/bin/env bash
# The germline callers at low coverage on noisy reads: the simulation kit's
# germline profile at 15x with ART's quality profile shifted down (-qs -8
# -qs2 -12, about 1.7 % mismatches) and 10 % PCR copies (a copy keeps its
# original's errors), marked by our own LocusCollector and Dedup. Prints SNP
# and indel precision, recall and F1 of Genotyper (--var_type both),
# Helicaro and Redividuza next to `bcftools mpileup | bcftools call -mv`
# (also with QUAL >= 20), then the account of each haplotype caller's misses
# (bench/germline/misses.py: the stage that loses each missed truth allele).
# Usage: bench/germline/noisy.sh [build-dir] [length] [threads]
# The data (default 5,000,000 bases) is made once in
# <build-dir>/bench-data/noisy-<length>; the calls and the accounts stay in
# <build-dir>/bench-data/noisy-<length>/out.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-5000000}
threads=${3:-8}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in art_illumina bwa samtools bcftools bgzip tabix; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
data="$build/bench-data/noisy-$length"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile germline --seed 54 \
    --set length="$length" --set read_length=150 --set fragment=450 --set fragment_sd=40 --set depth=15 \
    --set qual_shift=-8,-12 --set dup_rate=0.1 --threads 4 "$data" >/dev/null ||
    { echo "making $data failed" >&2; exit 1; }
fi
cd "$data"
out="$data/out"
rm -rf "$out"
mkdir -p "$out"
shards=(--traverse_param 100000/1000)
if [ ! -e dedup.bam ]; then
  "$driver" -t "$threads" -i sim.bam --algo LocusCollector --fun score_info "$out/score.txt.gz" 2>/dev/null
  "$driver" -t "$threads" -i sim.bam --algo Dedup --score_info "$out/score.txt.gz" dedup.bam 2>/dev/null
fi
for caller in Genotyper Helicaro Redividuza; do
  extra=()
  [ "$caller" = Genotyper ] && extra=(--var_type both)
  "$driver" -t "$threads" "${shards[@]}" -r ref.fa -i dedup.bam --algo "$caller" "${extra[@]}" \
    "$out/$caller.vcf.gz" 2>/dev/null
done
bcftools mpileup -f ref.fa dedup.bam 2>/dev/null | bcftools call -mv -Oz -o "$out/bcftools.vcf.gz" 2>/dev/null
bcftools view -i 'QUAL>=20' -Oz -o "$out/bcftools-q20.vcf.gz" "$out/bcftools.vcf.gz"

source "$root/bench/germline/score.sh"
normalise truth.vcf.gz "$out/truth.txt"
as_indels "$out/truth.txt" > "$out/truth.snp"
printf 'genome %d bases, 15x 2x150 bp, ART quality shift -8/-12, 10 %% PCR copies marked by Dedup, %d truth sites\n' \
  "$length" "$(bcftools view -H truth.vcf.gz | wc -l)"
printf '%-12s     precision recall F1          precision recall F1\n' ""
for name in Genotyper Helicaro Redividuza bcftools bcftools-q20; do score "$name" "$out/$name.vcf.gz"; done
for caller in Helicaro Redividuza; do
  printf '%s F1 at least bcftools'"'"': SNP %s, indel %s\n' "$caller" \
    "$(awk -v a="${snp_f1[$caller]}" -v b="${snp_f1[bcftools]}" 'BEGIN { print (a >= b ? "met" : "NOT MET") }')" \
    "$(awk -v a="${indel_f1[$caller]}" -v b="${indel_f1[bcftools]}" 'BEGIN { print (a >= b ? "met" : "NOT MET") }')"
done
for caller in Helicaro Redividuza; do
  echo "== misses of $caller"
  /usr/bin/python3 "$root/bench/germline/misses.py" --driver "$driver" --threads "$threads" --caller "$caller" \
    --data "$data" --truth "$out/truth.txt" --calls "$out/$caller.txt" --peer "$out/bcftools.txt" \
    --out "$out/$caller-misses.tsv"
done
