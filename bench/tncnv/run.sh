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
# Target: at most 200 ns per site evaluation. (These runs keep the model
# chains short: they time the segmentation.)
# Last the whole finish on the large set's own tumor sites (the het file of
# the traversal): the joining and small-segment
# merging, every model fit with each chain's iterations, log-density
# evaluations (targets or sites) and CPU seconds, the similar-segment
# merging, the tables and the total, and the tables scored against the
# set's truth (score_acnv.py). Targets: the allele-fraction sampler
# at most 200 ns per site evaluation, the copy-ratio sampler at most 50 ns
# per target evaluation.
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
source "$root/bench/lib/sets.sh"
tncnv_inputs "$driver" "$threads" "$data" "$cnv"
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

printf "%-8s %10s %9s %14s %12s\n" sites segment_s fits_cpu evaluations cpu_ns_eval
for n in 10000 50000 200000; do
  /usr/bin/python3 "$root/bench/tncnv/make_het.py" "$data/ref.fa.fai" "$n" "het$n.het"
  # The debug files go beside the run directory, into $out.
  timed "finish$n" "$driver" --temp_dir "$out" -r "$data/ref.fa" --interval "$data/targets.bed" "${tncnv[@]}" \
    --tumor_het "het$n.het" --debug 2 --num_copyratio_samples 3 --num_copyratio_burnin 1 \
    --num_allelefraction_samples 3 --num_allelefraction_burnin 1 --segment_merging_iter 0 f$n
  err="$out/finish$n.err"
  awk -v n="$n" '
    index($0, "TNcnv SNP segmentation: ") == 1 { segment = $(NF - 1) }
    /^Site likelihood evaluations:/ { evaluations = $4 + 0; cpu = $6 + 0 }
    END { printf "%-8d %10.2f %9.2f %14d %12.1f\n", n, segment, cpu, evaluations,
          evaluations ? cpu * 1e9 / evaluations : 0 }' "$err"
done
echo "cpu_ns_eval: CPU time of the segmentation's global fits (nothing but likelihood evaluations and their Brent steps)"
echo "per site evaluation of the three hypotheses; target: at most 200 ns"

# The whole finish on the set's tumor sites: those of the traversal above,
# or of a traversal now (TNCNV_BENCH=finish).
if [ ! -s tn_tumor.het ]; then
  "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam" \
    --interval "$data/targets.bed" "${tncnv[@]}" --segment_merging_iter 0 tn 2>/dev/null
fi
timed finish "$driver" --temp_dir "$out" -r "$data/ref.fa" --interval "$data/targets.bed" "${tncnv[@]}" \
  --tumor_het tn_tumor.het --debug 2 large
echo
printf "finish on the set's %d tumor sites and %d targets: %.2f s wall, %.2f s cpu, %d MB\n" \
  "$(wc -l < tn_tumor.het)" "$(($(wc -l < "$cnv/t.seg.tn.tsv") - 1))" "$secs" "$cpu" "$mem"
awk '
  function stage(label, key) { if (key in wall) printf "  %-34s %3d calls %9.2f s\n", label, calls[key], wall[key] }
  / calls .* real$/ {
    name = substr($0, 1, index($0, ": ") - 1); calls[name] = $(NF - 7); wall[name] = $(NF - 1)
  }
  /^Number of segments after initial merging:/ { merged = $NF + 0 }
  /^Copy-ratio fit:|^Allele-fraction fit:/ {
    model = ($1 == "Copy-ratio") ? "copy ratio" : "allele fraction"
    fit += (model == "copy ratio")
    gsub(",", ""); segs = $3; iters = $5; evals = $7; secs = $(NF - 1)
    line[++n] = sprintf("  fit %d %-16s %6d %6d %14d %9.2f %10.1f", fit, model, segs, iters, evals, secs,
                        evals ? secs * 1e9 / evals : 0)
  }
  END {
    printf "stages (wall):\n"
    stage("SNP segmentation", "TNcnv SNP segmentation")
    stage("global fits (in segmentation and fits)", "TNcnv global fits")
    stage("joining", "TNcnv segment joins")
    stage("small-segment merging", "TNcnv small-segment merging")
    stage("model fits", "TNcnv model fits")
    stage("similar-segment merging", "TNcnv similar-segment merging")
    stage("result tables", "TNcnv result tables")
    printf "segments after the small-segment merging: %d\n", merged
    printf "  %-22s %6s %6s %14s %9s %10s\n", "fit", "segs", "iters", "evaluations", "cpu_s", "ns_eval"
    for (i = 1; i <= n; ++i) print line[i]
  }' "$out/finish.err"
echo "ns_eval: CPU time of a chain per log-density term (one target, or one site of the three hypotheses)"
echo "targets: copy ratio at most 50 ns per target, allele fraction at most 200 ns per site"
# The large set's tables against its truth (variant/test/algo/cnv/score_acnv.py).
/usr/bin/python3 "$root/variant/test/algo/cnv/score_acnv.py" "$cnv/t.seg.tn.tsv" "$data/cnv.bed" \
  "$data/contamination.tsv" tn_tumor.het large.seg > score.txt || true
echo "against the truth: $(grep -c "log2 ok" score.txt) regions within 0.1 in log2 (of the input's mean where" \
  "that misses), $(grep -c 'MAF ok' score.txt) in MAF; $(tail -1 score.txt)"
grep FAIL score.txt || true
