#!/usr/bin/env bash
# The outputs that go through base/math's medians and linear algebra, from
# two drivers on the same inputs: a reference driver (a build of the commit
# before a change) and the build under test. Runs, on the kit's small
# capture sets, CNV panel creation (--create_pon, the panel's datasets
# through h5dump) and apply mode (the segments, target weights and tangent
# table), ContaminationModel tumor-normal (the estimate, segments and both
# pileup tables), OrientationBias (the priors and the F1R2 evidence),
# DEzarizuzazo with the clustered-read-position filter (its VCF, the
# offsets' medians and MADs), RAvozazoziri2 (its VCF, the MBQ/MPOS/MMQ
# medians) and VarCal (the recalibration VCF and tranches: the mixture's
# Cholesky and LU; on Helicaro's calls of the vqsr set and the resources
# the VarCal tests' oracle draws), each at -t 1 and -t 8. Prints one line
# per output, "same" or "DIFFERS", and exits 1 when any differs. Command
# lines (##...CommandLine / ##DRIVER lines) are left out of the comparison.
# Usage: bench/shared-math/compare.sh REFERENCE_DRIVER [build-dir] [out-dir]
#   the sets are those CTest makes in <build-dir>/test/sim (cnv,
#   contamination, orientation, verad, vqsr); run those driver tests once
#   first.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
reference=${1:?usage: compare.sh REFERENCE_DRIVER [build-dir] [out-dir]}
build=$(cd "${2:-$root/build}" && pwd)
out=${3:-$(mktemp -d)}
driver="$build/bin/driver"
sets="$build/test/sim"
for s in cnv contamination orientation verad vqsr; do
  [ -s "$sets/$s/tumor.bam" ] || { echo "no set $sets/$s: run its CTest cases first" >&2; exit 1; }
done
command -v h5dump >/dev/null || { echo "h5dump (hdf5-tools) is needed" >&2; exit 1; }
mkdir -p "$out/ref" "$out/new"
differs=0

# run NAME ARGS...: the same command under both drivers, in ref/ and new/.
run() {
  local name=$1
  shift
  for side in ref new; do
    local bin=$driver
    [ $side = ref ] && bin=$reference
    (cd "$out/$side" && "$bin" "$@" >"$name.log" 2>&1) || { echo "$name ($side) failed: $out/$side/$name.log" >&2; exit 1; }
  done
}

# filtered FILE: the file's text without the lines that name the run.
filtered() {
  case $1 in
    *.h5) h5dump "$1" | tail -n +2 ;;
    *.gz) zcat "$1" | grep -v 'CommandLine\|^##DRIVER' || true ;;
    *) grep -v 'CommandLine\|^##DRIVER' "$1" || true ;;
  esac
}

# same FILE...: compares each output of both sides, volatile lines aside.
same() {
  for f in "$@"; do
    filtered "$out/ref/$f" >"$out/ref.txt"
    filtered "$out/new/$f" >"$out/new.txt"
    if cmp -s "$out/ref.txt" "$out/new.txt"; then
      printf "%-40s same (%s lines)\n" "$f" "$(wc -l <"$out/new.txt")"
    else
      printf "%-40s DIFFERS\n" "$f"
      differs=1
    fi
  done
}

c=$sets/cnv
pons=""
for p in "$c"/pon*.bam; do pons="$pons -i $p"; done
for t in 1 8; do
  run pon$t -t $t -r "$c/ref.fa" $pons --algo CNV --target "$c/targets.named.bed" --create_pon pon$t.h5
  same pon$t.h5 pon$t.h5.targetWeights
  run apply$t -t $t -r "$c/ref.fa" -i "$c/tumor.bam" --algo CNV --pon pon$t.h5 t$t.seg
  same t$t.seg t$t.seg.targetWeights t$t.seg.tn.tsv
done

m=$sets/contamination
for t in 1 8; do
  run contam$t -t $t -r "$m/ref.fa" -i "$m/tumor.bam" -i "$m/normal.bam" --algo ContaminationModel \
    -v "$m/population.vcf.gz" --tumor_sample tumor --normal_sample normal --tumor_segments seg$t.tsv \
    --tumor_pileup tp$t.tsv --normal_pileup np$t.tsv cont$t.tsv
  same cont$t.tsv seg$t.tsv tp$t.tsv np$t.tsv
done

o=$sets/orientation
for t in 1 8; do
  run orient$t -t $t -r "$o/ref.fa" -i "$o/tumor.bam" --algo OrientationBias --tumor_sample tumor \
    --f1r2_stats ev$t priors$t.tsv
  same priors$t.tsv ev$t.alt_histogram ev$t.alt_table ev$t.ref_histogram
done

v=$sets/verad
for t in 1 8; do
  run dez$t -t $t -r "$v/ref.fa" -i "$v/tumor.bam" -i "$v/normal.bam" --algo DEzarizuzazo --tumor_sample tumor \
    --normal_sample normal --filter_clustered_read_position 1 dez$t.vcf.gz
  same dez$t.vcf.gz
  run ravo$t -t $t -r "$v/ref.fa" -i "$v/tumor.bam" -i "$v/normal.bam" --algo RAvozazoziri2 --tumor_sample tumor \
    --normal_sample normal ravo$t.vcf.gz
  same ravo$t.vcf.gz
done
q=$sets/vqsr
(cd "$out/new" && "$driver" -t 8 -r "$q/ref.fa" -i "$q/normal.bam" --algo Helicaro calls.vcf.gz >calls.log 2>&1 &&
  /usr/bin/python3 "$root/variant/test/algo/vqsr/varcal_oracle.py" resources "$q/germline.vcf.gz" . >/dev/null) ||
  { echo "VarCal inputs failed: $out/new/calls.log" >&2; exit 1; }
cp "$out"/new/{calls,truth70,known50}.vcf.gz* "$out/ref/"
for t in 1 8; do
  run varcal$t -t $t -r "$q/ref.fa" --algo VarCal --vcf calls.vcf.gz --resource truth70.vcf.gz --resource_param \
    truth,known=false,training=true,truth=true,prior=15 --resource known50.vcf.gz --resource_param \
    dbsnp,known=true,training=false,truth=false,prior=2 --annotation QD --annotation MQ --annotation FS \
    --annotation SOR --annotation ReadPosRankSum --annotation MQRankSum --max_mq 60 --tranches_file snp$t.tranches \
    recal$t.vcf.gz
  same recal$t.vcf.gz snp$t.tranches
done
echo "outputs in $out"
exit $differs
