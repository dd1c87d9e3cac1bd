#!/usr/bin/env bash
# ContaminationAssessment on the simulation kit's large set with the
# normal's contamination set to each fraction, against bcftools mpileup over
# the same BAM and sites: the wall-time ratio (target: at most 0.5 of
# bcftools' time), peak memory, the estimate and its error; then the peak
# memory with --type READGROUP over 16 read groups (assigned by a seeded
# pysam step).
# Usage: bench/contamination/run.sh [build-dir] [threads] [fractions] [extra kit overrides]
#   defaults: build, 8, "0.01 0.03 0.05 0.1", none ("length=1000000" makes a reduced run)
# Each set is made once in <build-dir>/bench-data/contam-<fraction>[-<hash of the overrides>].
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
fractions=${3:-"0.01 0.03 0.05 0.1"}
extra=${4:-}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
kit="$root/variant/test/support/sim/simulate.py"
overrides=()
for kv in $extra; do overrides+=(--set "$kv"); done
tag=${extra:+$(echo "$extra" | md5sum | cut -c1-8)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The population's frequencies as CEU={ALT=AF,REF=1-AF}; the normal's
# genotypes unphased.
prepare() {
  local data=$1 dir=$2
  (bcftools view -h "$data/population.vcf.gz" | sed '$i ##INFO=<ID=CEU,Number=1,Type=String,Description="CEU">'
   bcftools query -f '%CHROM\t%POS\t%ID\t%REF\t%ALT\t%QUAL\t%FILTER\t%INFO/AF\n' "$data/population.vcf.gz" |
     awk -F'\t' -v OFS='\t' '{ $8 = "CEU={" $5 "=" $8 "," $4 "=" (1 - $8) "}"; print }') |
    bgzip > "$dir/pop.vcf.gz"
  tabix -f -p vcf "$dir/pop.vcf.gz"
  bcftools view -s normal "$data/individuals.vcf.gz" |
    awk -F'\t' -v OFS='\t' '/^#/ { print; next } { gsub(/\|/, "/", $10); print }' | bgzip > "$dir/gt.vcf.gz"
  tabix -f -p vcf "$dir/gt.vcf.gz"
}

# Wall seconds and peak KB of a command run in folder $1, into $wall and $peak.
measure() {
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$out/time" "$@" 2>"$out/err" >/dev/null) || { cat "$out/err" >&2; exit 1; }
  read -r wall peak < "$out/time"
}

printf '%-8s %9s %9s %7s %9s %9s %8s\n' fraction ours_s mpile_s ratio peak_MB estimate error
first=""
for f in $fractions; do
  data="$build/bench-data/contam-$f${tag:+-$tag}"
  if [ ! -e "$data/stamp" ]; then
    echo "making $data ..." >&2
    /usr/bin/python3 "$kit" set --profile large --set contam_normal="$f" "${overrides[@]}" --threads "$threads" \
      "$data" >/dev/null
  fi
  [ -n "$first" ] || first=$data
  dir="$out/$f"
  mkdir -p "$dir"
  prepare "$data" "$dir"
  measure "$dir" "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/normal.bam" \
    --algo ContaminationAssessment --pop_vcf pop.vcf.gz --genotype_vcf gt.vcf.gz --base_report br.txt out.txt
  ours=$wall ourPeak=$peak
  tail -n +2 "$dir/br.txt" | cut -f2,3 > "$dir/sites.tsv"
  measure "$dir" bcftools mpileup -A -B -x -q 20 -Q 20 -a FORMAT/AD -T "$dir/sites.tsv" -f "$data/ref.fa" \
    "$data/normal.bam" -Ou -o /dev/null
  estimate=$(awk -F'\t' 'NR == 2 { print $4 }' "$dir/out.txt")
  printf '%-8s %9.2f %9.2f %7.3f %9.1f %9.3f %8.3f\n' "$f" "$ours" "$wall" "$(echo "$ours / $wall" | bc -l)" \
    "$(echo "$ourPeak / 1024" | bc -l)" "$estimate" "$(echo "$estimate - $f * 100" | bc -l)"
done

# Sixteen read groups over the first set's normal reads.
dir="$out/rg"
mkdir -p "$dir"
prepare "$first" "$dir"
/usr/bin/python3 - "$first/normal.bam" "$dir/rg16.bam" <<'EOF'
import random, sys
import pysam
src = pysam.AlignmentFile(sys.argv[1])
header = src.header.to_dict()
sample = header["RG"][0]["SM"]
header["RG"] = [{"ID": "rg%02d" % i, "SM": sample, "LB": "lib%02d" % i, "PL": "ILLUMINA"} for i in range(16)]
rng, groups = random.Random(16), {}
with pysam.AlignmentFile(sys.argv[2], "wb", header=header) as out:
    for r in src:
        g = groups.setdefault(r.query_name, rng.randrange(16))
        r.set_tag("RG", "rg%02d" % g)
        out.write(r)
EOF
samtools index "$dir/rg16.bam"
measure "$dir" "$driver" -t "$threads" -r "$first/ref.fa" -i rg16.bam --algo ContaminationAssessment \
  --type READGROUP --pop_vcf pop.vcf.gz --genotype_vcf gt.vcf.gz out.txt
printf 'READGROUP, 16 read groups: %.2f s, peak %.1f MB, %d lines\n' "$wall" "$(echo "$peak / 1024" | bc -l)" \
  "$(($(wc -l < "$dir/out.txt") - 1))"
