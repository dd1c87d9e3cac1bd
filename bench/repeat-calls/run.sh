#!/usr/bin/env bash
# HelicaroHP against freebayes and `bcftools mpileup | bcftools call -mv` on
# a seeded HiFi-like genome with planted repeat-length changes
# (variant/test/algo/vcall/hifihp/simulate_hifi.py, aligned with minimap2 -ax
# map-hifi): wall and CPU time of each caller in the same run (medians of
# `runs`), the time ratios (ours / peer), and the recall of the planted
# changes (same place, alleles and genotype after `bcftools norm`) for
# each. The repeat model comes from one RepeatModel run (timed on its own).
# Target: recall above both peers.
# Usage: bench/repeat-calls/run.sh [build-dir] [length] [threads] [runs]
# The data (default 2,000,000 bases; homopolymers of 10-30 and two-base
# repeats of 8-25 copies, stutter rising with the copy count; SIM_OPTS
# replaces these simulation options) is made once in
# <build-dir>/bench-data/repeat-calls-<length>.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-2000000}
threads=${3:-8}
runs=${4:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in minimap2 samtools bcftools bgzip tabix bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
have_freebayes=1
command -v freebayes >/dev/null || { have_freebayes=0; echo "freebayes not found: its column is skipped" >&2; }
sim_opts=${SIM_OPTS:---homopolymers 10,30 --repeats 8,25 --stutter 0.005 --stutter-per-copy 0.003}
data="$build/bench-data/repeat-calls-$length"
if [ ! -s "$data/reads.bam" ]; then
  echo "making $data ..." >&2
  changes=$((length / 4000))
  python3 "$root/variant/test/algo/vcall/hifihp/simulate_hifi.py" "$data" --length "$length" --changes "$changes" $sim_opts
  (cd "$data" &&
    samtools faidx ref.fa &&
    minimap2 -t "$threads" -ax map-hifi -R '@RG\tID:rg1\tSM:sample1' ref.fa reads.fq 2>/dev/null |
    samtools sort -@4 -o reads.bam - 2>/dev/null &&
    samtools index reads.bam && rm -f reads.fq &&
    bcftools norm -f ref.fa truth.vcf -Oz -o truth.norm.vcf.gz 2>/dev/null && tabix -f truth.norm.vcf.gz)
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$root/bench/lib/timing.sh"
cd "$data"

# recall VCF: planted changes found with the same alleles and genotype.
recall() {
  local calls=$1 dir="$out/isec.$(basename "$1")"
  bcftools norm -f ref.fa -m -both "$calls" -Oz -o "$out/n.vcf.gz" 2>/dev/null && tabix -f "$out/n.vcf.gz"
  rm -rf "$dir" && bcftools isec -p "$dir" -n=2 truth.norm.vcf.gz "$out/n.vcf.gz"
  local planted found
  planted=$(bcftools view -H truth.norm.vcf.gz | wc -l)
  found=$(paste <(bcftools query -f '[%GT]\n' "$dir/0000.vcf" | tr '|' '/' | sed 's|1/0|0/1|') \
                <(bcftools query -f '[%GT]\n' "$dir/0001.vcf" | tr '|' '/' | sed 's|1/0|0/1|') |
          awk '$1 == $2' | wc -l)
  echo "scale=3; $found / $planted" | bc -l
}

# The HiFi preset when this bcftools has it. The usage text is read whole
# first: under pipefail, `bcftools mpileup | grep -q` fails (mpileup without
# arguments exits non-zero) and would silently drop the preset.
mpileup_opts=()
mpileup_usage=$(bcftools mpileup 2>&1 || true)
[[ $mpileup_usage == *pacbio-ccs* ]] && mpileup_opts=(-X pacbio-ccs)
echo "bcftools mpileup options: ${mpileup_opts[*]:-(none)}" >&2
timed model "$driver" -t "$threads" -r ref.fa -i reads.bam --algo RepeatModel "$out/model.txt"
model=$secs; model_cpu=$cpu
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
printf "RepeatModel: %.2f s (cpu %.2f s)\n" "$model" "$model_cpu"
printf "HelicaroHP:  %.2f s (cpu %.2f s)  recall %s\n" "$o" "$(median "${ours_cpu[@]}")" "$(recall "$out/ours.vcf.gz")"
printf "bcftools:    %.2f s (cpu %.2f s)  recall %s  ratio ours/bcftools %.2f\n" "$b" "$(median "${bcf_cpu[@]}")" \
  "$(recall "$out/bcf.vcf.gz")" "$(echo "$o / $b" | bc -l)"
if [ "$have_freebayes" = 1 ]; then
  f=$(median "${fb[@]}")
  printf "freebayes:   %.2f s (cpu %.2f s)  recall %s  ratio ours/freebayes %.2f\n" "$f" "$(median "${fb_cpu[@]}")" \
    "$(recall "$out/fb.vcf.gz")" "$(echo "$o / $f" | bc -l)"
fi
