#!/usr/bin/env bash
# VErad on the simulation kit's large tumor-normal set (5 Mb, tumor 60x at
# purity 0.7, normal 30x) beside bcftools mpileup over the same BAMs: wall
# time of a run with the VCF and the call-stats table and of one with all
# seven outputs (-t 8), each as a ratio to bcftools' time, peak memory, how
# many positions survive to a call-stats line, then recall per VAF bin and
# precision against the kit's truth; then the loci per second of the wiggle
# writer against fwrite of the same bytes (verad_wiggle_bench).
# Target: each VErad run at most 0.5 of bcftools' time.
# Usage: bench/verad/run.sh [build-dir] [threads] [loci] [simulate.py --set KEY=VALUE ...]
#   defaults: build, 8, 5000000; e.g. "length=20000000" for a longer genome.
# The set is made once in <build-dir>/bench-data/sim-large (or sim-large-<overrides>).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
loci=${3:-5000000}
shift $(( $# < 3 ? $# : 3 ))
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
overrides=() suffix=""
for kv in "$@"; do overrides+=(--set "$kv"); suffix+="-${kv//[^A-Za-z0-9.]/_}"; done
data="$build/bench-data/sim-large$suffix"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large "${overrides[@]}" \
    --threads "$threads" "$data" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
check="$root/variant/test/algo/onco/verad_truth_check.py"

# The known sites as the tests make them: 60 % of the germline sites, 30 % of the somatic ones.
bcftools view "$data/germline.vcf.gz" | awk 'BEGIN{srand(60)} /^#/ || rand() < 0.6' | bgzip > "$out/dbsnp.vcf.gz"
bcftools view "$data/somatic.vcf.gz" | awk 'BEGIN{srand(30)} /^#/ || rand() < 0.3' | bgzip > "$out/cosmic.vcf.gz"
tabix -p vcf "$out/dbsnp.vcf.gz" && tabix -p vcf "$out/cosmic.vcf.gz"

# Runs "$@" in $out/$name; prints wall seconds and peak resident megabytes.
timed() {
  local name=$1; shift
  mkdir -p "$out/$name"
  (cd "$out/$name" && /usr/bin/time -f '%e %M' -o time.txt "$@" 2>err.txt >/dev/null)
  awk '{ printf "%s %.0f\n", $1, $2 / 1024 }' "$out/$name/time.txt"
}
verad=("$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" --algo VErad
  --tumor_sample tumor --normal_sample normal --dbsnp "$out/dbsnp.vcf.gz" --cosmic "$out/cosmic.vcf.gz")
read -r t_tool m_tool < <(timed mpileup bcftools mpileup -A -B -q 1 -Q 5 -a FORMAT/AD,FORMAT/ADF,FORMAT/ADR \
  -f "$data/ref.fa" "$data/tumor.bam" "$data/normal.bam" -Ou -o /dev/null)
read -r t_two m_two < <(timed two "${verad[@]}" --call_stats_out cs.txt --tumor_depth_out td.wig out.vcf.gz)
read -r t_all m_all < <(timed all "${verad[@]}" --call_stats_out cs.txt --stdcov_out std.wig --q20cov_out q20.wig \
  --power_out pow.wig --tumor_depth_out td.wig --normal_depth_out nd.wig out.vcf.gz)
printf '%-34s %8s %8s %9s\n' run seconds ratio 'peak MB'
printf '%-34s %8.2f %8s %9s\n' "bcftools mpileup" "$t_tool" 1 "$m_tool"
printf '%-34s %8.2f %8.3f %9s\n' "VErad VCF + call-stats (+td.wig)" "$t_two" "$(echo "$t_two / $t_tool" | bc -l)" "$m_two"
printf '%-34s %8.2f %8.3f %9s\n' "VErad, seven outputs" "$t_all" "$(echo "$t_all / $t_tool" | bc -l)" "$m_all"
positions=$(grep -vc '^track\|^fixedStep' "$out/all/td.wig" || true)
lines=$(( $(wc -l < "$out/all/cs.txt") - 2 ))
records=$(bcftools view -H "$out/all/out.vcf.gz" | wc -l)
passing=$(bcftools view -H -f PASS "$out/all/out.vcf.gz" | wc -l)
echo "positions with reads $positions; call-stats lines $lines ($(echo "scale=5; $lines / $positions" | bc) of them);" \
  "VCF records $records, PASS $passing"
echo "the shares of the three passes are not reported by the driver: profile with perf for them"
/usr/bin/python3 "$check" --calls-only "$data" "$out" "$out/all" | grep -v '^miss\|^false PASS' || true

. "$root/bench/lib/build.sh"
bench_program "$build" verad_wiggle_bench
"$program" "$data/ref.fa" "$data/tumor.bam" "$data/normal.bam" "$loci"
