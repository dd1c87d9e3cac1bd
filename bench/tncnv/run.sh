#!/usr/bin/env bash
# TNcnv on the kit's large profile in capture mode (the set of bench/cnv):
# the panel and the tumor's segment file from CNV runs first, then in one
# run of this script our het-site traversal at -t THREADS against
# `bcftools mpileup` with the flags that count as our engine does (no BAQ,
# mates apart, orphans kept, the same quality limits and dropped flags).
# Prints both wall times and their ratio (target: ours at most 0.5), our
# site counts and whether bcftools' counts select the same sites
# (variant/test/algo/cnv/het_sites_check.py).
# Then finish alone: make_het.py writes seeded tumor het files of 10,000,
# 50,000 and 200,000 sites; a run without reads segments each. Prints the
# SNP segmentation time, the time of the global fits (the likelihood's
# evaluations), the number of site evaluations of the likelihood (each one
# the three hypotheses of a site) and the CPU time per evaluation.
# Target: at most 200 ns per site evaluation.
# Usage: bench/tncnv/run.sh [build-dir] [threads] [KEY=VALUE ...]
# TNCNV_BENCH=finish runs the finish stage only (it still needs the set's
# CNV files, made once per plan). The KEY=VALUE pairs go to the kit as
# --set overrides; the set is made once per plan in <build-dir>/bench-data.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
shift $(( $# > 2 ? 2 : $# ))
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v bcftools >/dev/null || { echo "bcftools is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
source "$root/bench/lib/timing.sh"
stage=${TNCNV_BENCH:-all}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

overrides=(--set capture=1)
for kv in "$@"; do overrides+=(--set "$kv"); done
# The set of bench/cnv for the same overrides; a long list is named by its hash.
suffix=$(printf '_%s' "$@" | tr -c 'A-Za-z0-9_.\n' '-')
[ ${#suffix} -le 80 ] || suffix=-$(printf '%s\n' "$@" | md5sum | cut -c 1-8)
data="$build/bench-data/cnv-large$suffix"
/usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large "${overrides[@]}" \
  --threads "$threads" "$data" >&2

# The panel and the tumor's tangent-normalised table and segments, once per set.
cnv="$data.tncnv"
if [ ! -s "$cnv/t.seg" ]; then
  mkdir -p "$cnv.part"
  normals=()
  for s in normal $(cd "$data" && ls pon*.bam | sed 's/\.bam$//' | sort); do normals+=(-i "$data/$s.bam"); done
  (cd "$cnv.part" &&
    "$driver" -t "$threads" -r "$data/ref.fa" "${normals[@]}" --algo CNV --target "$data/targets.named.bed" \
      --create_pon pon.h5 2>/dev/null &&
    "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo CNV --pon pon.h5 t.seg 2>/dev/null)
  rm -rf "$cnv" && mv "$cnv.part" "$cnv"
fi
cd "$out"
tncnv=(--algo TNcnv --tumor_sample tumor --normal_sample normal --tan_normal "$cnv/t.seg.tn.tsv" --cnv "$cnv/t.seg")

if [ "$stage" != finish ]; then
  timed ours "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
    --interval "$data/targets.bed" "${tncnv[@]}" tn
  ours=($secs $cpu $mem)
  timed bcftools bash -c "bcftools mpileup -B -x -A -d 100000 -q 30 -Q 20 --ns 0xF04 -a AD -f '$data/ref.fa' \
    -R '$data/targets.bed' '$data/normal.bam' '$data/tumor.bam' 2>/dev/null | \
    bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%INFO/INDEL[\t%AD]\n' > pileup.txt"
  peer=($secs $cpu $mem)
  printf "%-22s %8s %8s %8s\n" run wall_s cpu_s rss_mb
  printf "%-22s %8.2f %8.2f %8d\n" "TNcnv -t $threads" "${ours[@]}" "bcftools mpileup" "${peer[@]}"
  awk -v a="${ours[0]}" -v b="${peer[0]}" 'BEGIN { printf "ours / bcftools wall: %.3f (target <= 0.5)\n", a / b }'
  printf "our sites: %d normal, %d tumor\n" "$(($(wc -l < tn_normal.het) - 1))" "$(wc -l < tn_tumor.het)"
  if /usr/bin/python3 "$root/variant/test/algo/cnv/het_sites_check.py" pileup.txt tn_normal.het tn_tumor.het \
    > check.txt; then
    echo "bcftools' counts select the same sites with the same counts"
  else
    echo "sites or counts differ from bcftools':"; head -20 check.txt
  fi
fi

printf "%-8s %10s %9s %9s %14s %12s\n" sites segment_s fits_s fits_cpu evaluations cpu_ns_eval
for n in 10000 50000 200000; do
  /usr/bin/python3 "$root/bench/tncnv/make_het.py" "$data/ref.fa.fai" "$n" "het$n.het"
  # The debug files go beside the run directory, into $out.
  timed "finish$n" "$driver" --temp_dir "$out" -r "$data/ref.fa" --interval "$data/targets.bed" "${tncnv[@]}" \
    --tumor_het "het$n.het" --debug 2 f$n
  err="$out/finish$n.err"
  awk -v n="$n" '
    index($0, "TNcnv SNP segmentation: ") == 1 { segment = $(NF - 1) }
    index($0, "TNcnv global fits: ") == 1 { fits += $(NF - 1); cpu += $(NF - 5) + $(NF - 3) }
    /^Site likelihood evaluations:/ { evaluations = $4 + 0 }
    END { printf "%-8d %10.2f %9.2f %9.2f %14d %12.1f\n", n, segment, fits, cpu, evaluations,
          evaluations ? cpu * 1e9 / evaluations : 0 }' "$err"
done
echo "cpu_ns_eval: CPU time of the global fits (nothing but likelihood evaluations and their Brent steps)"
echo "per site evaluation of the three hypotheses; target: at most 200 ns"
