#!/usr/bin/env bash
# Genotyper against bcftools on a simulated 30x genome: wall time of
# `driver -t N --traverse_param 100000/1000 -r ref.fa -i sim.bam --algo
# Genotyper --var_type both` (shards of 100 kb, so a genome of a few Mb gives
# every thread work; the default 1 Mb shards would leave most idle) and of
# `bcftools mpileup -f ref.fa sim.bam | bcftools call -mv` in the same run
# (median of `runs`, wall and user + system CPU seconds), the ratio (ours /
# bcftools, target at most 0.25), SNP and indel F1 of both against the truth
# after `bcftools norm -m -both` (with the indel false negatives and false
# positives; misses.py sorts ours by the discovery rule that drops them and
# lists each in <data>/indel-misses.txt), the one-thread time, the peak RSS
# and the SNP table build time (a diploid run minus a haploid run over a 1 kb
# interval).
# Usage: bench/genotyper/run.sh [build-dir] [length] [threads] [runs]
# The data (the simulation kit's germline profile: ART 2x100 pairs and bwa
# mem, default 3,000,000 bases) is made once in
# <build-dir>/bench-data/genotyper-<length>.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-3000000}
threads=${3:-8}
runs=${4:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in art_illumina bwa samtools bcftools bgzip tabix bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
data="$build/bench-data/genotyper-$length"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile germline --set length="$length" \
    --threads "$threads" "$data" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$root/bench/lib/timing.sh"
source "$root/bench/lib/vcf_check.sh"
cd "$data"

ours=(); peer=(); rss=(); ourcpu=(); peercpu=()
for ((i = 0; i < runs; i++)); do
  timed ours "$driver" -t "$threads" --traverse_param 100000/1000 -r ref.fa -i sim.bam --algo Genotyper --var_type both "$out/ours.vcf"
  ours+=("$secs"); ourcpu+=("$cpu"); rss+=("$mem")
  timed peer bash -c "bcftools mpileup -f ref.fa sim.bam 2>/dev/null | bcftools call -mv -o '$out/peer.vcf'"
  peer+=("$secs"); peercpu+=("$cpu")
done
timed one "$driver" -t 1 -r ref.fa -i sim.bam --algo Genotyper --var_type both "$out/one.vcf"
one=$secs; onecpu=$cpu
timed diploid "$driver" -t 1 --interval chr1:1-1000 -r ref.fa -i sim.bam --algo Genotyper "$out/d.vcf"
diploid=$secs
timed haploid "$driver" -t 1 --interval chr1:1-1000 -r ref.fa -i sim.bam --algo Genotyper --ploidy 1 "$out/h.vcf"
table=$(echo "$diploid - $secs" | bc -l)

normalise() {
  bcftools view -i 'FILTER="PASS" || FILTER="."' "$1" 2>/dev/null | bcftools norm -m -both -f ref.fa 2>/dev/null |
    bcftools query -i 'GT="alt"' -f '%POS %REF %ALT\n' > "$2"
}
normalise truth.vcf.gz "$out/truth.txt"
normalise "$out/ours.vcf" "$out/ours.txt"
normalise "$out/peer.vcf" "$out/peer.txt"
read -r os oi ofn ofp <<<"$(python3 "$here/compare.py" "$out/truth.txt" "$out/ours.txt")"
read -r ps pi pfn pfp <<<"$(python3 "$here/compare.py" "$out/truth.txt" "$out/peer.txt")"
ow=$(median "${ours[@]}"); pw=$(median "${peer[@]}")
printf 'genome %d bases, 30x, %d runs\n' "$length" "$runs"
printf 'Genotyper -t %d:      wall %.2fs  cpu %.2fs  peak RSS %d MB\n' "$threads" "$ow" \
  "$(median "${ourcpu[@]}")" "$(median "${rss[@]}")"
printf 'bcftools mpileup|call: wall %.2fs  cpu %.2fs\n' "$pw" "$(median "${peercpu[@]}")"
printf 'ratio ours/bcftools:   %.3f (target <= 0.25)\n' "$(echo "$ow / $pw" | bc -l)"
printf 'Genotyper -t 1:       wall %.2fs  cpu %.2fs\n' "$one" "$onecpu"
printf 'SNP table build:       %.2fs\n' "$table"
printf 'SNP F1   ours %s  bcftools %s\n' "$os" "$ps"
printf 'indel F1 ours %s (FN %d, FP %d)  bcftools %s (FN %d, FP %d)\n' "$oi" "$ofn" "$ofp" "$pi" "$pfn" "$pfp"
vcf_check Genotyper "$out/ours.vcf"
vcf_check bcftools "$out/peer.vcf"
if /usr/bin/python3 -c 'import pysam' 2>/dev/null; then
  echo "our indel misses by class (each in $data/indel-misses.txt):"
  /usr/bin/python3 "$here/misses.py" "$data" "$out/truth.txt" "$out/ours.txt" "$data/indel-misses.txt"
fi
