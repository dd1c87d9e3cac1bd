#!/usr/bin/env bash
# Per-region time of the assemblers (assemble_regions, one thread): the
# read-threading ones, single-k (rt) and multi-k-mer (mk), side by side on
# every region of the variant fixture, then three stress regions (1,000x depth
# over a truth variant, the 60-base repeat, the segmental duplicate); median,
# p99 and max per set and assembler, the mk / rt ratio of the medians and the
# slowest regions. Then the feature-graph assembler (--assembler fg) on the
# same sets and at 300x: reads from both haplotypes over chr1:40,001-80,000,
# every truth record inside it a region.
# Targets: no region above 1 s; the mk median not above the rt median.
# Usage: bench/assembly/run.sh [build-dir]   (default: build-cc)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-cc}
cmake --build "$build" --target assemble_regions >/dev/null
fixture=$build/test/variant_fixture
kit=$root/variant/test/support/sim/simulate.py
/usr/bin/python3 "$kit" set --profile fixture "$fixture" >/dev/null
tool=$build/test/assemble_regions
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# 1,000x: reads from a 3 kb slice of each haplotype around a truth indel, 500x each.
line=$(bcftools view -H -i 'INFO/CLASS="INDEL"' "$fixture/truth.vcf.gz" | awk 'NR == 20')
pos=$(echo "$line" | cut -f2)
for h in 1 2; do
  samtools faidx "$fixture/hap$h.fa" "hap$h:$((pos - 1500))-$((pos + 1500))" > "$out/slice$h.fa"
done
/usr/bin/python3 "$kit" reads --ref "$fixture/ref.fa" --seed 8 --depth 500 --threads 4 "$out/deep.bam" \
  "$out/slice1.fa" "$out/slice2.fa"
echo "chr1:$((pos - 50))-$((pos + 50))" > "$out/deep.txt"

for a in rt mk; do
  "$tool" --assembler $a --timing "$fixture/ref.fa" "$fixture/reads.bam" "$fixture/regions.txt" 2>"$out/fixture.$a" >/dev/null
  "$tool" --assembler $a --timing "$fixture/ref.fa" "$fixture/reads.bam" "$fixture/stress.txt" 2>"$out/stress.$a" >/dev/null
  "$tool" --assembler $a --timing "$fixture/ref.fa" "$out/deep.bam" "$out/deep.txt" 2>>"$out/stress.$a" >/dev/null
done

# 300x over chr1:40,001-80,000: each haplotype's slice starts and ends where
# the reference positions fall on it (the truth indels before them shift it).
deep_start=40000 deep_end=80000
for h in 1 2; do
  range=$(bcftools query -f '%POS\t%REF\t%ALT\t[%GT]\n' "$fixture/truth.vcf.gz" |
    awk -v h=$h -v s=$deep_start -v e=$deep_end '
      { split($3, alt, ","); split($4, gt, "|"); a = gt[h] + 0
        d = a ? length(alt[a]) - length($2) : 0
        if ($1 - 1 < s) ds += d; if ($1 - 1 < e) de += d }
      END { print s + ds + 1 "-" e + de }')
  samtools faidx "$fixture/hap$h.fa" "hap$h:$range" > "$out/deep$h.fa"
done
/usr/bin/python3 "$kit" reads --ref "$fixture/ref.fa" --seed 53 --depth 150 --threads 4 "$out/deep300.bam" \
  "$out/deep1.fa" "$out/deep2.fa"
bcftools query -f '%POS\t%REF\n' "$fixture/truth.vcf.gz" |
  awk -v s=$deep_start -v e=$deep_end '$1 - 1 >= s + 400 && $1 - 1 + length($2) + 400 <= e {
    print "chr1:" $1 - 50 "-" $1 - 1 + length($2) + 50 }' > "$out/deep300.txt"

fg="$tool --assembler fg --fg_extend_softclip 1"
$fg --timing "$fixture/ref.fa" "$fixture/reads.bam" "$fixture/regions.txt" 2>"$out/fg-fixture.time" >/dev/null
$fg --timing "$fixture/ref.fa" "$fixture/reads.bam" "$fixture/stress.txt" 2>"$out/fg-stress.time" >/dev/null
$fg --timing "$fixture/ref.fa" "$out/deep.bam" "$out/deep.txt" 2>>"$out/fg-stress.time" >/dev/null
$fg --timing "$fixture/ref.fa" "$out/deep300.bam" "$out/deep300.txt" 2>"$out/fg-300x.time" >/dev/null

summary() {
  grep '^TIME ' "$1" | awk '{ print $3 }' | sort -g | awk -v name="$2" '
    { v[NR] = $1; s += $1 }
    END { p99 = v[int(NR * 0.99 + 0.999)]; m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-11s %4d regions  median %.4f s  p99 %.4f s  max %.4f s  total %.2f s\n", name, NR, m, p99, v[NR], s }'
}
median() { grep '^TIME ' "$1" | awk '{ print $3 }' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for set in fixture stress; do
  for a in rt mk; do summary "$out/$set.$a" "$set $a"; done
  awk -v r="$(median "$out/$set.rt")" -v m="$(median "$out/$set.mk")" -v n="$set" \
    'BEGIN { printf "%-11s median mk / rt = %.2f%s\n", n, m / r, (m > r ? " (mk slower)" : "") }'
done
for a in rt mk; do
  echo "stress regions, $a (60-base repeat, duplicate, 1,000x):"
  grep '^TIME ' "$out/stress.$a" | sed 's/^TIME /  /'
  echo "slowest fixture regions, $a:"
  grep '^TIME ' "$out/fixture.$a" | sort -k3 -g -r | awk 'NR <= 3 { print "  " $2, $3 }'
  cat "$out/fixture.$a" "$out/stress.$a" | awk -v a=$a '$1 == "TIME" && $3 > 1 { n++ } END { print a ": " (n ? n " region(s) above 1 s" : "no region above 1 s") }'
done
echo "feature-graph assembler (fg_extend_softclip 1):"
summary "$out/fg-fixture.time" fg-30x
summary "$out/fg-stress.time" fg-stress
summary "$out/fg-300x.time" fg-300x
grep '^TIME ' "$out/fg-300x.time" | sort -k3 -g -r | awk 'NR <= 3 { print "  slowest 300x " $2, $3 }'
cat "$out/fg-fixture.time" "$out/fg-stress.time" "$out/fg-300x.time" |
  awk '$1 == "TIME" && $3 > 1 { n++ } END { print "fg: " (n ? n " region(s) above 1 s" : "no region above 1 s") }'
