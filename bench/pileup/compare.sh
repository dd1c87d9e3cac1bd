#!/usr/bin/env bash
# The callers that read per-position pileups (VErad, ContaminationAssessment,
# RAvozazoziri2, DEzarizuzazo, TNcnv), run by two builds of the driver on
# the kit's small set (and its capture form for TNcnv) at -t 1, at -t 8 and
# at -t 8 with small shards (--traverse_param 20000/1000): every output of
# the second build must equal the first build's byte for byte (command-line
# header lines aside), and the second build's -t 8 outputs must equal its
# -t 1 outputs (the small-shard line says whether they equal them too).
# Prints one line per caller and run form, and fails on any difference from
# the first build or between -t 1 and -t 8.
# Usage: bench/pileup/compare.sh BEFORE-DRIVER AFTER-DRIVER [DATA-DIR]
#   DATA-DIR (default /work/data/pileup) holds the sets small/ and capture/
#   (simulate.py set --profile small [--set capture=1]), made when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
before=$1 after=$2 base=${3:-/work/data/pileup}
kit="$root/variant/test/support/sim/simulate.py"
small="$base/small" capture="$base/capture"
[ -e "$small/stamp" ] || /usr/bin/python3 "$kit" set --profile small --threads 6 "$small" >/dev/null
[ -e "$capture/stamp" ] || /usr/bin/python3 "$kit" set --profile small --set capture=1 --threads 6 "$capture" >/dev/null
out=$(mktemp -d "$base/compare.XXXXXX")
trap 'rm -rf "$out"' EXIT

# Known sites and the contamination inputs, as bench/verad and bench/contamination make them.
bcftools view "$small/germline.vcf.gz" | awk 'BEGIN{srand(60)} /^#/ || rand() < 0.6' | bgzip > "$out/dbsnp.vcf.gz"
bcftools view "$small/somatic.vcf.gz" | awk 'BEGIN{srand(30)} /^#/ || rand() < 0.3' | bgzip > "$out/cosmic.vcf.gz"
(bcftools view -h "$small/population.vcf.gz" | sed '$i ##INFO=<ID=CEU,Number=1,Type=String,Description="CEU">'
 bcftools query -f '%CHROM\t%POS\t%ID\t%REF\t%ALT\t%QUAL\t%FILTER\t%INFO/AF\n' "$small/population.vcf.gz" |
   awk -F'\t' -v OFS='\t' '{ $8 = "CEU={" $5 "=" $8 "," $4 "=" (1 - $8) "}"; print }') | bgzip > "$out/pop.vcf.gz"
bcftools view -s normal "$small/individuals.vcf.gz" |
  awk -F'\t' -v OFS='\t' '/^#/ { print; next } { gsub(/\|/, "/", $10); print }' | bgzip > "$out/gt.vcf.gz"
for f in dbsnp cosmic pop gt; do tabix -f -p vcf "$out/$f.vcf.gz"; done

# The copy-number inputs of TNcnv, made once by the first build.
cnv="$base/capture.tncnv"
source "$root/bench/lib/sets.sh"
tncnv_inputs "$before" 6 "$capture" "$cnv"

pair=(-r "$small/ref.fa" -i "$small/tumor.bam" -i "$small/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)
# run CALLER THREADS DRIVER DIR [DRIVER-OPTION...]: the caller's outputs into DIR.
run() {
  local caller=$1 t=$2 exe=$3 dir=$4
  shift 4
  local extra=("$@")
  t="$t ${extra[*]}"
  mkdir -p "$dir"
  cd "$dir"
  case $caller in
    VErad) "$exe" -t $t "${pair[@]}" --algo VErad "${samples[@]}" --dbsnp "$out/dbsnp.vcf.gz" \
             --cosmic "$out/cosmic.vcf.gz" --call_stats_out cs.txt --stdcov_out std.wig --q20cov_out q20.wig \
             --power_out pow.wig --tumor_depth_out td.wig --normal_depth_out nd.wig out.vcf.gz ;;
    ContaminationAssessment) "$exe" -t $t -r "$small/ref.fa" -i "$small/normal.bam" \
             --algo ContaminationAssessment --pop_vcf "$out/pop.vcf.gz" --genotype_vcf "$out/gt.vcf.gz" \
             --base_report br.txt out.txt ;;
    RAvozazoziri2) "$exe" -t $t "${pair[@]}" --algo RAvozazoziri2 "${samples[@]}" \
             --germline_vcf "$small/population.vcf.gz" out.vcf.gz ;;
    DEzarizuzazo) "$exe" -t $t "${pair[@]}" --algo DEzarizuzazo "${samples[@]}" out.vcf.gz ;;
    TNcnv) "$exe" -t $t -r "$capture/ref.fa" -i "$capture/tumor.bam" -i "$capture/normal.bam" \
             --interval "$capture/targets.bed" --algo TNcnv "${samples[@]}" --tan_normal "$cnv/t.seg.tn.tsv" \
             --cnv "$cnv/t.seg" tn ;;
  esac > stdout.txt 2> stderr.txt || { echo "$caller -t $t failed in $dir" >&2; tail -5 stderr.txt >&2; exit 1; }
  cd - > /dev/null
}

# The outputs of DIR as text, each file under its name, command lines left out.
flatten() {
  local dir=$1 f
  for f in $(cd "$dir" && ls | grep -v '^stdout.txt$\|^stderr.txt$\|\.tbi$\|\.idx$' | sort); do
    echo "== $f"
    case $f in
      *.gz) zcat "$dir/$f" ;;
      *) cat "$dir/$f" ;;
    esac | grep -v '^##.*[Cc]ommand\|^#.*driver '
  done
}

status=0
printf '%-24s %-16s %10s %10s %s\n' caller run lines bytes result
for caller in VErad ContaminationAssessment RAvozazoziri2 DEzarizuzazo TNcnv; do
  for form in 1 8 small; do
    t=$form extra=()
    [ "$form" = small ] && t=8 extra=(--traverse_param 20000/1000)
    run "$caller" "$t" "$before" "$out/$caller.before.$form" "${extra[@]}"
    run "$caller" "$t" "$after" "$out/$caller.after.$form" "${extra[@]}"
    flatten "$out/$caller.before.$form" > "$out/b.txt"
    flatten "$out/$caller.after.$form" > "$out/a.txt"
    result=same
    cmp -s "$out/b.txt" "$out/a.txt" || { result="DIFFERS from before"; status=1; diff "$out/b.txt" "$out/a.txt" | head -5; }
    if [ "$form" != 1 ]; then
      flatten "$out/$caller.after.1" > "$out/a1.txt"
      if cmp -s "$out/a1.txt" "$out/a.txt"; then
        result="$result, = -t 1"
      else
        result="$result, differs from -t 1"
        [ "$form" = 8 ] && status=1
      fi
    fi
    printf '%-24s %-16s %10s %10s %s\n' "$caller" "-t $t${extra[*]:+ small shards}" "$(wc -l < "$out/a.txt")" \
      "$(wc -c < "$out/a.txt")" "$result"
  done
done
exit $status
