#!/usr/bin/env bash
# How well VarCal ranks Helicaro's SNP calls. Sets: the kit's noisy germline
# set (bench/germline/noisy.sh: 2x150 bp, ART qualities shifted -8/-12, 10 %
# PCR copies marked by LocusCollector and Dedup) at 15x, called as is
# ("noisy15") and with --call_conf 10 --emit_conf 10 ("lowconf15"), the same
# at 8x with --call_conf 10 --emit_conf 10 ("lowconf8", the most false
# calls), and the normal of the CTest vqsr set ("vqsr": 1 Mb with segmental
# duplicates at 25x, where MQRankSum is 0 on nearly every call), also
# without MQRankSum ("vqsr5").
# VarCal in SNP mode over QD MQ FS SOR ReadPosRankSum MQRankSum with
# --max_mq 60 (an annotation VarCal finds constant at the training sites is
# left out, as its message asks), the truth as truth and training resource
# (prior 15; on vqsr a seeded 70 % of it, as in CTest), a seeded half of it
# as known resource (prior 2). Per set and seed (--srand, and the
# random_state of sklearn's mixtures): the ROC AUC of our VQSLOD, of
# sklearn's score on the same annotations (bench/varcal/quality.py) and of
# QUAL, and the SNP precision and recall before and after ApplyVarCal at
# 99.0 and 90.0. Then the stage-by-stage comparison of the first seed's run
# on each set.
# Usage: bench/varcal/quality.sh [build-dir] [data-dir] [length] [threads]
#   (defaults: build, build/bench-data/varcal, 5000000, 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=${2:-$build/bench-data/varcal}
length=${3:-5000000}
threads=${4:-6}
seeds=(47382911 1 2 3 4)
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
/usr/bin/python3 -c 'import sklearn' 2>/dev/null || { echo "/usr/bin/python3 with sklearn is needed" >&2; exit 1; }
simulate="$root/variant/test/support/sim/simulate.py"
oracle="$root/variant/test/algo/vqsr/varcal/varcal_oracle.py"
quality="$root/bench/varcal/quality.py"
mkdir -p "$data"
. "$root/bench/lib/build.sh"
bench_program "$build" varcal_bench
export VARCAL_BENCH_PROGRAM=$program

# noisy_set DEPTH: the noisy germline set at DEPTH, duplicates marked
# (dedup.bam), made once; prints its folder.
noisy_set() {
  local dir="$data/noisy-$length-$1x"
  if [ ! -e "$dir/stamp" ]; then
    echo "making $dir ..." >&2
    /usr/bin/python3 "$simulate" set --profile germline --seed 54 --set length="$length" --set read_length=150 \
      --set fragment=450 --set fragment_sd=40 --set depth="$1" --set qual_shift=-8,-12 --set dup_rate=0.1 \
      --threads "$threads" "$dir" >/dev/null
  fi
  if [ ! -e "$dir/dedup.bam" ]; then
    "$driver" -t "$threads" -i "$dir/sim.bam" --algo LocusCollector --fun score_info "$dir/score.txt.gz" 2>/dev/null
    "$driver" -t "$threads" -i "$dir/sim.bam" --algo Dedup --score_info "$dir/score.txt.gz" "$dir/dedup.bam" \
      2>/dev/null
  fi
  [ -e "$dir/known50.vcf.gz" ] || (cd "$dir" && /usr/bin/python3 "$oracle" resources truth.vcf.gz .)
  echo "$dir"
}
# vqsr_set: the CTest vqsr set (variant/test/algo/vqsr/CMakeLists.txt), made once.
vqsr_set() {
  local dir="$data/vqsr"
  if [ ! -e "$dir/stamp" ]; then
    echo "making $dir ..." >&2
    /usr/bin/python3 "$simulate" set --profile small --set contigs=1 --set length=1000000 --set sv_bnd=0 \
      --set normal_depth=25 --set tumor_depth=2 --set tumor_libraries=1 --set pon=0 --set artefact_sites=250 \
      --set artefact_share=0.35 --set artefact_reverse=0.5 --set artefact_samples=normal --set contam_normal=0 \
      --set contam_tumor=0 --threads "$threads" "$dir" >/dev/null
  fi
  [ -e "$dir/dedup.bam" ] || ln -sf normal.bam "$dir/dedup.bam"
  [ -e "$dir/dedup.bam.bai" ] || ln -sf normal.bam.bai "$dir/dedup.bam.bai"
  [ -e "$dir/truth.vcf.gz" ] || ln -sf germline.vcf.gz "$dir/truth.vcf.gz"
  [ -e "$dir/truth.vcf.gz.tbi" ] || ln -sf germline.vcf.gz.tbi "$dir/truth.vcf.gz.tbi"
  [ -e "$dir/known50.vcf.gz" ] || (cd "$dir" && /usr/bin/python3 "$oracle" resources germline.vcf.gz .)
  echo "$dir"
}

# varcal CALLS TRAINING SEED BASE: VarCal on CALLS with $annotations less
# those VarCal finds constant at the training sites; the names used go to
# VARCAL_ANNOTATIONS.
varcal() {
  local names=$annotations args name
  while true; do
    args=()
    for name in $names; do args+=(--annotation "$name"); done
    if "$driver" -t "$threads" -r ref.fa --algo VarCal --vcf "$1" \
      --resource "$2" --resource_param truth,known=false,training=true,truth=true,prior=15 \
      --resource known50.vcf.gz --resource_param known,known=true,training=false,truth=false,prior=2 \
      "${args[@]}" --max_mq 60 --srand "$3" --debug 1 --tranches_file "$4.tranches" \
      "$4.recal.vcf.gz" 2>"$4.log" >/dev/null; then
      break
    fi
    name=$(sed -n 's/^Training data is constant for annotation \([^ ]*\) .*/\1/p' "$4.log")
    [ -n "$name" ] || { echo "VarCal failed: $4.log" >&2; exit 1; }
    [ "$3" != "${seeds[0]}" ] || echo "  $name is constant at the training sites: left out"
    names=$(echo "$names" | tr ' ' '\n' | grep -vx "$name" | tr '\n' ' ')
  done
  export VARCAL_ANNOTATIONS=$names
}

echo "load: $(uptime | sed 's/.*load/load/')"
for set in noisy15 lowconf15 lowconf8 vqsr vqsr5; do
  annotations="QD MQ FS SOR ReadPosRankSum MQRankSum"
  case $set in
    noisy15) dir=$(noisy_set 15); args=() ;;
    lowconf15) dir=$(noisy_set 15); args=(--call_conf 10 --emit_conf 10) ;;
    lowconf8) dir=$(noisy_set 8); args=(--call_conf 10 --emit_conf 10) ;;
    vqsr) dir=$(vqsr_set); args=() ;;
    vqsr5) dir=$(vqsr_set); args=(); annotations="QD MQ FS SOR ReadPosRankSum" ;;
  esac
  training=truth.vcf.gz
  [ "${set#vqsr}" = "$set" ] || training=truth70.vcf.gz
  cd "$dir"
  out="$dir/out-$set"
  rm -rf "$out"
  mkdir -p "$out"
  calls="$out/calls.vcf.gz"
  "$driver" -t "$threads" -r ref.fa -i dedup.bam --algo Helicaro "${args[@]}" "$calls" 2>/dev/null
  echo "== $set: $(basename "$dir"), Helicaro ${args[*]}; $(bcftools view -H -v snps truth.vcf.gz | wc -l) truth SNPs"
  for seed in "${seeds[@]}"; do
    base="$out/$seed"
    varcal "$calls" "$training" "$seed" "$base"
    applied=()
    for level in 99.0 90.0; do
      "$driver" -t "$threads" -r ref.fa --algo ApplyVarCal --vcf "$calls" --recal "$base.recal.vcf.gz" \
        --tranches_file "$base.tranches" --sensitivity "$level" "$base.$level.vcf.gz" 2>/dev/null
      applied+=("$level=$base.$level.vcf.gz")
    done
    /usr/bin/python3 "$quality" score ref.fa "$calls" "$base.recal.vcf.gz" truth.vcf.gz "$training" \
      known50.vcf.gz "$seed" "${applied[@]}"
  done
  echo "-- stages of $set at --srand ${seeds[0]}"
  /usr/bin/python3 "$quality" stages ref.fa "$calls" "$out/${seeds[0]}.recal.vcf.gz" "$out/${seeds[0]}.log" \
    truth.vcf.gz "$training" known50.vcf.gz "${seeds[0]}"
done
