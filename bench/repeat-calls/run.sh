#!/usr/bin/env bash
# HelicaroHP against freebayes and `bcftools mpileup | bcftools call -mv` on
# a seeded HiFi-like genome with planted repeat-length changes
# (variant/test/algo/vcall/helicarohp/simulate_hifi.py, aligned with minimap2 -ax
# map-hifi): wall and CPU time of each caller in the same run (medians of
# `runs`), the time ratios (ours / peer), and the recall of the planted
# changes for each (recall.py: same place, alleles and genotype; one rule
# for all tools). The repeat model is trained as it is used: by RepeatModel
# on a separate training sample from the same simulator (another seed,
# TRAIN_FACTOR times the length, default 10), then applied to the test BAM.
# For comparison HelicaroHP also runs once with a model trained on the test
# BAM itself. Target: recall above both peers.
# Usage: bench/repeat-calls/run.sh [build-dir] [length] [threads] [runs]
# The data (default 2,000,000 bases; homopolymers of 10-30 and two-base
# repeats of 8-25 copies, stutter rising with the copy count; SIM_OPTS
# replaces these simulation options) is made once in
# <build-dir>/bench-data/repeat-calls-<length> and, for training,
# <build-dir>/bench-data/repeat-calls-train-<length>-s56.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-2000000}
threads=${3:-8}
runs=${4:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in minimap2 samtools bcftools bgzip bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pysam' 2>/dev/null || { echo "python3-pysam is needed (recall.py)" >&2; exit 1; }
have_freebayes=1
command -v freebayes >/dev/null || { have_freebayes=0; echo "freebayes not found: its column is skipped" >&2; }
sim_opts=${SIM_OPTS:---homopolymers 10,30 --repeats 8,25 --stutter 0.005 --stutter-per-copy 0.003}
train_factor=${TRAIN_FACTOR:-10}

# make_data DIR LENGTH SEED SAMPLE: simulated reads aligned into DIR/reads.bam
# with the truth of the planted changes (one change per 4,000 bases).
make_data() {
  local dir=$1 size=$2 seed=$3 sample=$4
  [ -s "$dir/reads.bam" ] && return
  echo "making $dir ..." >&2
  python3 "$root/variant/test/algo/vcall/helicarohp/simulate_hifi.py" "$dir" --seed "$seed" --length "$size" \
    --changes $((size / 4000)) $sim_opts
  (cd "$dir" &&
    samtools faidx ref.fa &&
    minimap2 -t "$threads" -ax map-hifi -R "@RG\tID:rg1\tSM:$sample" ref.fa reads.fq 2>/dev/null |
    samtools sort -@4 -o reads.bam - 2>/dev/null &&
    samtools index reads.bam && rm -f reads.fq)
}
data="$build/bench-data/repeat-calls-$length"
train="$build/bench-data/repeat-calls-train-$((length * train_factor))-s56"
make_data "$data" "$length" 55 sample1
make_data "$train" $((length * train_factor)) 56 train1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$root/bench/lib/timing.sh"
cd "$data"

# recall VCF: planted changes found with the same alleles and genotype, as
# the tool writes them and counting only records of QUAL 30 or more; false
# calls (genotypes holding an allele that was not planted).
recall() {
  local all q30
  all=($(/usr/bin/python3 "$root/bench/repeat-calls/recall.py" ref.fa truth.vcf "$1"))
  q30=($(/usr/bin/python3 "$root/bench/repeat-calls/recall.py" ref.fa truth.vcf "$1" --min-qual=30))
  printf "recall %.3f (%d/%d, %d false), at QUAL >= 30 %.3f (%d false)" "$(echo "${all[0]} / ${all[1]}" | bc -l)" \
    "${all[0]}" "${all[1]}" "${all[3]}" "$(echo "${q30[0]} / ${q30[1]}" | bc -l)" "${q30[3]}"
}

# The HiFi preset when this bcftools has it. The usage text is read whole
# first: under pipefail, `bcftools mpileup | grep -q` fails (mpileup without
# arguments exits non-zero) and would silently drop the preset.
mpileup_opts=()
mpileup_usage=$(bcftools mpileup 2>&1 || true)
[[ $mpileup_usage == *pacbio-ccs* ]] && mpileup_opts=(-X pacbio-ccs)
echo "bcftools mpileup options: ${mpileup_opts[*]:-(none)}" >&2
timed model "$driver" -t "$threads" -r ref.fa -i reads.bam --algo RepeatModel "$out/model.same.txt"
model=$secs; model_cpu=$cpu
timed train "$driver" -t "$threads" -r "$train/ref.fa" -i "$train/reads.bam" --algo RepeatModel "$out/model.txt"
train_secs=$secs; train_cpu=$cpu
timed same "$driver" -t "$threads" -r ref.fa -i reads.bam --algo HelicaroHP --repeat_model "$out/model.same.txt" \
  "$out/ours.same.vcf.gz"
ours=(); bcf=(); fb=(); ours_cpu=(); bcf_cpu=(); fb_cpu=()
for ((i = 0; i < runs; i++)); do
  timed ours "$driver" -t "$threads" -r ref.fa -i reads.bam --algo HelicaroHP --repeat_model "$out/model.txt" \
    "$out/ours.vcf.gz"
  ours+=("$secs"); ours_cpu+=("$cpu")
  timed bcf bash -c "bcftools mpileup ${mpileup_opts[*]} -f ref.fa reads.bam 2>/dev/null | bcftools call -mv -Oz -o '$out/bcf.vcf.gz'"
  bcf+=("$secs"); bcf_cpu+=("$cpu")
  if [ "$have_freebayes" = 1 ]; then
    timed fb bash -c "freebayes -f ref.fa reads.bam | bgzip > '$out/fb.vcf.gz'"
    fb+=("$secs"); fb_cpu+=("$cpu")
  fi
done
o=$(median "${ours[@]}"); b=$(median "${bcf[@]}")
printf "RepeatModel on the test BAM: %.2f s (cpu %.2f s); on the training set (%d bases): %.2f s (cpu %.2f s)\n" \
  "$model" "$model_cpu" $((length * train_factor)) "$train_secs" "$train_cpu"
printf "HelicaroHP:  %.2f s (cpu %.2f s)  %s\n" "$o" "$(median "${ours_cpu[@]}")" "$(recall "$out/ours.vcf.gz")"
printf "  model trained on the test BAM itself: %s\n" "$(recall "$out/ours.same.vcf.gz")"
printf "bcftools:    %.2f s (cpu %.2f s)  %s  ratio ours/bcftools %.2f\n" "$b" "$(median "${bcf_cpu[@]}")" \
  "$(recall "$out/bcf.vcf.gz")" "$(echo "$o / $b" | bc -l)"
if [ "$have_freebayes" = 1 ]; then
  f=$(median "${fb[@]}")
  printf "freebayes:   %.2f s (cpu %.2f s)  %s  ratio ours/freebayes %.2f\n" "$f" "$(median "${fb_cpu[@]}")" \
    "$(recall "$out/fb.vcf.gz")" "$(echo "$o / $f" | bc -l)"
fi
