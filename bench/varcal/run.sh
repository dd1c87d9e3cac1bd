#!/usr/bin/env bash
# The recalibration mixture against sklearn's BayesianGaussianMixture on one
# seeded matrix (rows x 6 values from 8 clusters), K = 8, the same priors and
# iteration count (sklearn: tol 0, one init). Prints the seconds per
# iteration of ours at 1 and 8 threads and of sklearn, the ratio of ours at
# 8 threads to sklearn (target at most 0.5), the peak memory of each run and
# both models' weights and means side by side, heaviest first.
# Then the whole VarCal run through the driver at -t 8 on a seeded call set
# of `records` SNPs (six annotations from two labelled classes, 10 % of the
# values missing) against sklearn's two fits on the same matrix with our
# iteration counts: the wall-time ratio (target at most 0.5), peak memory,
# both ROC AUCs and the shares of collection, normalisation, training,
# evaluation and writing. Then ApplyVarCal on that call set and recalibration
# in cut-off mode at -t 8 against bcftools annotate and filter. The machine is
# shared: the ratios are indicative.
# Usage: bench/varcal/run.sh [build-dir] [rows] [iterations] [records]
#   (defaults: build, 1000000, 10, 2000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rows=${2:-1000000}
iterations=${3:-10}
records=${4:-2000000}
dims=6
components=8
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
/usr/bin/python3 -c 'import sklearn' 2>/dev/null || { echo "/usr/bin/python3 with sklearn is needed" >&2; exit 1; }
. "$root/bench/lib/build.sh"
bench_program "$build" varcal_bench
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "no driver in $build/bin" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$root/bench/lib/timing.sh"

"$program" generate "$out/matrix.bin" "$rows" "$dims" "$components" 47382911
# timed discards standard output: keep the results in files.
timed ours1 sh -c "'$program' train '$out/matrix.bin' $dims $components 1 $iterations > '$out/ours1.txt'"
mem1=$mem
timed ours8 sh -c "'$program' train '$out/matrix.bin' $dims $components 8 $iterations > '$out/ours8.txt'"
mem8=$mem
timed sklearn sh -c "/usr/bin/python3 '$root/bench/varcal/sklearn_mixture.py' '$out/matrix.bin' $dims $components $iterations > '$out/sklearn.txt'"
memsk=$mem

per() { awk '/^seconds_per_iteration/ { print $2 }' "$1"; }
s1=$(per "$out/ours1.txt"); s8=$(per "$out/ours8.txt"); sk=$(per "$out/sklearn.txt")
printf "matrix %s x %s, K = %s, %s iterations\n" "$rows" "$dims" "$components" "$iterations"
printf "%-22s %10s %10s\n" run "s/iter" "peak MB"
printf "%-22s %10s %10s\n" "mixture, 1 thread" "$s1" "$mem1" "mixture, 8 threads" "$s8" "$mem8" "sklearn" "$sk" "$memsk"
printf "ratio mixture(8 threads) / sklearn: %s (target <= 0.5)\n" "$(echo "scale=3; $s8 / $sk" | bc -l)"
echo "weights and means, heaviest first: mixture (8 threads) | sklearn"
paste -d'|' <(grep -v '^seconds' "$out/ours8.txt") <(grep -v '^seconds' "$out/sklearn.txt") | sed 's/|/  |  /'

# ---- the driver run ----------------------------------------------------------
/usr/bin/python3 "$root/bench/varcal/varcal_run.py" make "$out" "$records"
# Each line of standard error with the time it arrived: the phase lines
# (data size, the training sizes, the models after EM, the evaluations and
# the summary written after the recalibration file) split the run.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }
start=$(date +%s.%N)
(cd "$out" && /usr/bin/time -o varcal.time -f "%M" "$driver" -t 8 -r ref.fa --algo VarCal --vcf calls.vcf.gz \
  --resource truth.vcf.gz --resource_param truth,known=false,training=true,truth=true,prior=15 \
  --annotation QD --annotation MQ --annotation FS --annotation SOR --annotation ReadPosRankSum \
  --annotation MQRankSum --tranches_file snp.tranches --debug 1 recal.vcf.gz 2>&1 >/dev/null |
  grep --line-buffered -E '^(data size|positive training|negative training|Model after EM|evaluating|srand|iter )' |
  stamp > varcal.log) || { echo "VarCal failed" >&2; exit 1; }
end=$(date +%s.%N)
varcal_secs=$(echo "$end - $start" | bc -l)
varcal_mem=$(awk 'END { print int($1 / 1024) }' "$out/varcal.time")
# Iterations of each model: the "iter" lines before each "Model after EM".
positive_iters=$(awk '/Model after EM/ { exit } / iter / { n++ } END { print n + 0 }' "$out/varcal.log")
negative_iters=$(awk '/Model after EM/ { m++; next } m == 1 && / iter / { n++ } END { print n + 0 }' "$out/varcal.log")
/usr/bin/python3 "$root/bench/varcal/varcal_run.py" oracle "$out" "$out/recal.vcf.gz" "$positive_iters" "$negative_iters" \
  > "$out/oracle.txt"
oracle_secs=$(awk '/^oracle_seconds/ { print $2 }' "$out/oracle.txt")
printf "\nVarCal on %s SNP records, -t 8: %.1f s, peak %s MB; sklearn's two fits (%s and %s iterations): %s s\n" \
  "$records" "$varcal_secs" "$varcal_mem" "$positive_iters" "$negative_iters" "$oracle_secs"
printf "ratio VarCal run / sklearn fits: %s (target <= 0.5)\n" "$(echo "scale=3; $varcal_secs / $oracle_secs" | bc -l)"
grep '^auc' "$out/oracle.txt"
# Shares: collection up to "data size", normalisation to "positive
# training", training to each "Model after EM", evaluation from each
# "evaluating" to the next phase line, writing from the last evaluation to
# the summary line (the culprits included).
awk -v start="$start" -v end="$end" '
  { t = $1; $1 = ""; sub(/^ /, "") }
  /^data size/ { collect = t - start; last = t }
  /^positive training/ { normal = t - last; last = t }
  /^Model after EM/ { train += t - last; last = t }
  /^evaluating/ { last = t; inEval = 1 }
  /^negative training/ { evaluate += t - last; last = t }
  /^srand/ { write = t - last; last = t }
  END { total = end - start
        printf "shares: collection %.1f%%, normalisation %.1f%%, training %.1f%%, evaluation %.1f%%, writing %.1f%%\n",
          100 * collect / total, 100 * normal / total, 100 * train / total, 100 * evaluate / total,
          100 * (write + end - last) / total }' "$out/varcal.log"

# ---- ApplyVarCal -------------------------------------------------------------
# The recalibration just made applied to the same call set in cut-off mode
# at -t 8, against the peer that copies VQSLOD and culprit and sets
# LOW_VQSLOD below 0 (bcftools annotate | bcftools filter): wall-time ratio
# (target at most 0.5) and peak memory of each.
timed apply "$driver" -t 8 -r "$out/ref.fa" --algo ApplyVarCal --vcf "$out/calls.vcf.gz" \
  --recal "$out/recal.vcf.gz" --tranches_file "$out/snp.tranches" "$out/applied.vcf.gz"
apply_secs=$secs; apply_mem=$mem
# The recalibration records carry REF N and ALT <VQSR>, so bcftools annotate
# given the VCF itself matches no call: the peer reads the same values from a
# position-keyed table made (untimed) from it, with their header lines.
bcftools query -f '%CHROM\t%POS\t%VQSLOD\t%culprit\n' "$out/recal.vcf.gz" | bgzip -c > "$out/recal.tab.gz"
tabix -f -s1 -b2 -e2 "$out/recal.tab.gz"
bcftools view -h "$out/recal.vcf.gz" | grep -E '^##INFO=<ID=(VQSLOD|culprit),' > "$out/recal.hdr"
timed peer sh -c "bcftools annotate -a '$out/recal.tab.gz' -h '$out/recal.hdr' -c CHROM,POS,INFO/VQSLOD,INFO/culprit '$out/calls.vcf.gz' -Ou |
  bcftools filter -m+ -s LOW_VQSLOD -e 'INFO/VQSLOD<0' -Oz -o '$out/peer.vcf.gz'"
peer_secs=$secs; peer_mem=$mem
printf "\nApplyVarCal on %s records, -t 8: %.1f s, peak %s MB; bcftools annotate | filter: %.1f s, peak %s MB (the last stage)\n" \
  "$records" "$apply_secs" "$apply_mem" "$peer_secs" "$peer_mem"
printf "ratio ApplyVarCal / bcftools: %s (target <= 0.5)\n" "$(echo "scale=3; $apply_secs / $peer_secs" | bc -l)"
printf "LOW_VQSLOD records: ApplyVarCal %s, bcftools %s\n" \
  "$(bcftools view -H -f LOW_VQSLOD "$out/applied.vcf.gz" | wc -l)" "$(bcftools view -H -f LOW_VQSLOD "$out/peer.vcf.gz" | wc -l)"
