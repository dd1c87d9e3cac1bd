#!/usr/bin/env bash
# The haplotype callers Redividuza and Helicaro against freebayes and bcftools
# on a simulated 30x diploid genome. In one run: wall and user + system CPU
# seconds and peak RSS (the largest process) of `driver -t THREADS
# --traverse_param 100000/1000 -r ref.fa -i sim.bam --algo CALLER` for each
# caller (shards of 100 kb, so a genome of a few Mb gives every thread work),
# `freebayes -f ref.fa` (one process) and `bcftools mpileup -f ref.fa |
# bcftools call -mv`, the ratios caller / peer (targets: at most 0.5 of
# bcftools, 0.2 of freebayes), SNP and indel precision, recall and F1 of each
# against the truth after `bcftools norm -m -both` (target: each caller's
# above both peers'); then per caller a gvcf run checked by `bcftools view`
# and for tiling (every base of every contig in exactly one record), and the
# records of both modes at -t CHECK_THREADS against -t THREADS (same shards)
# and with the default 1 Mb shards.
# Usage: bench/germline/run.sh [build-dir] [length] [threads] [check-threads]
# The data (the simulation kit's germline profile: one contig with planted
# homopolymers and tandem repeats, phased SNPs and 1-20 base indels about
# every 400 bases; `bcftools consensus` haplotypes, 15x of 2x150 bp ART pairs
# from each, `bwa mem`; default 10,000,000 bases) is made once in
# <build-dir>/bench-data/germline-<length>.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-10000000}
threads=${3:-8}
check=${4:-1}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in art_illumina bwa samtools bcftools bgzip tabix freebayes bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
data="$build/bench-data/germline-$length"
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile germline --seed 54 \
    --set length="$length" --set read_length=150 --set fragment=450 --set fragment_sd=40 --threads 4 "$data" \
    >/dev/null || { echo "making $data failed" >&2; exit 1; }
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$root/bench/lib/timing.sh"
source "$root/bench/lib/vcf_check.sh"
cd "$data"
callers=(Redividuza Helicaro)
shards=(--traverse_param 100000/1000)
# Wall, CPU and RSS of each run by name (caller, caller-check, the peers),
# gvcf wall by caller.
declare -A wall cpus rss gvcf_wall

# call NAME CALLER THREADS SHARDS OUTPUT [ALGO OPTIONS...]: one timed caller
# run on the bench data, on 100 kb shards (SHARDS small) or the default ones
# (SHARDS default); its wall, CPU and RSS go under NAME.
call() {
  local name=$1 caller=$2 t=$3 output=$5 sharding=()
  [ "$4" = small ] && sharding=("${shards[@]}")
  shift 5
  timed "$name" "$driver" -t "$t" "${sharding[@]}" -r ref.fa -i sim.bam --algo "$caller" "$@" "$output"
  wall[$name]=$secs; cpus[$name]=$cpu; rss[$name]=$mem
}
for caller in "${callers[@]}"; do
  call "$caller" "$caller" "$threads" small "$out/$caller.vcf.gz"
done
timed freebayes freebayes -f ref.fa -v "$out/freebayes.vcf" sim.bam
wall[freebayes]=$secs; cpus[freebayes]=$cpu; rss[freebayes]=$mem
timed bcftools bash -c "bcftools mpileup -f ref.fa sim.bam 2>/dev/null | bcftools call -mv -o '$out/bcftools.vcf'"
wall[bcftools]=$secs; cpus[bcftools]=$cpu; rss[bcftools]=$mem
for caller in "${callers[@]}"; do
  call "$caller-gvcf" "$caller" "$threads" small "$out/$caller.g.vcf.gz" --emit_mode gvcf
  gvcf_wall[$caller]=${wall[$caller-gvcf]}
  call "$caller-check" "$caller" "$check" small "$out/$caller-check.vcf.gz"
  call "$caller-gvcf-check" "$caller" "$check" small "$out/$caller-check.g.vcf.gz" --emit_mode gvcf
  call "$caller-big" "$caller" "$threads" default "$out/$caller-big.vcf.gz"
  call "$caller-gvcf-big" "$caller" "$threads" default "$out/$caller-big.g.vcf.gz" --emit_mode gvcf
done

source "$root/bench/germline/score.sh"
normalise truth.vcf.gz "$out/truth.txt"
as_indels "$out/truth.txt" > "$out/truth.snp"
# above A B C: "met" when A is above both B and C, "level" when it equals the
# better of them (at F1 1 no caller can be above), else "NOT MET".
above() {
  awk -v a="$1" -v b="$2" -v c="$3" 'BEGIN { m = b > c ? b : c; print (a > m ? "met" : a == m ? "level" : "NOT MET") }'
}

# tiling GVCF: records sorted, each starting one past the previous end
# (INFO/END or the REF length), from base 1 to the contig's length; prints the
# number of faults (gaps, overlaps, unsorted records, missing contigs) and the
# first few places.
tiling() {
  bcftools query -f '%CHROM\t%POS\t%END\n' "$1" | awk -v fai=ref.fa.fai '
    function fault(where) { if (bad++ < 3) places = places " " where }
    BEGIN { while ((getline line < fai) > 0) { split(line, f, "\t"); len[f[1]] = f[2] } }
    $1 != chrom { if (chrom != "" && next_ != len[chrom] + 1) fault(chrom ":end"); chrom = $1; next_ = 1; seen[$1] = 1 }
    { if ($2 != next_) fault($1 ":" $2); next_ = $3 + 1 }
    END { if (chrom != "" && next_ != len[chrom] + 1) fault(chrom ":end")
          for (c in len) if (!(c in seen)) fault(c)
          print bad + 0 (bad ? " (at" places (bad > 3 ? " ..." : "") ")" : "") }'
}

printf 'genome %d bases, 30x 2x150 bp, %d truth sites\n' "$length" "$(bcftools view -H truth.vcf.gz | wc -l)"
printf '%-34s %9s %9s %8s\n' "" "wall s" "cpu s" "RSS MB"
row() { printf '%-34s %9.2f %9.2f %8d\n' "$1" "${wall[$2]}" "${cpus[$2]}" "${rss[$2]}"; }
for caller in "${callers[@]}"; do row "$caller -t $threads" "$caller"; done
row freebayes freebayes
row "bcftools mpileup | call -mv" bcftools
for caller in "${callers[@]}"; do row "$caller -t $check" "$caller-check"; done
for caller in "${callers[@]}"; do
  printf 'wall ratio %s/bcftools  %.3f (target <= 0.5)\n' "$caller" "$(echo "${wall[$caller]} / ${wall[bcftools]}" | bc -l)"
  printf 'wall ratio %s/freebayes %.3f (target <= 0.2)\n' "$caller" "$(echo "${wall[$caller]} / ${wall[freebayes]}" | bc -l)"
done
printf '%-10s     precision recall F1          precision recall F1\n' ""
for caller in "${callers[@]}"; do score "$caller" "$out/$caller.vcf.gz"; done
score freebayes "$out/freebayes.vcf"
score bcftools "$out/bcftools.vcf"
for caller in "${callers[@]}"; do vcf_check "$caller" "$out/$caller.vcf.gz" "$out/$caller.g.vcf.gz"; done
vcf_check freebayes "$out/freebayes.vcf"
vcf_check bcftools "$out/bcftools.vcf"
for caller in "${callers[@]}"; do
  printf '%s F1 above both peers (target): SNP %s, indel %s\n' "$caller" \
    "$(above "${snp_f1[$caller]}" "${snp_f1[freebayes]}" "${snp_f1[bcftools]}")" \
    "$(above "${indel_f1[$caller]}" "${indel_f1[freebayes]}" "${indel_f1[bcftools]}")"
done
# same A B: whether the two VCFs hold the same records (headers differ in the
# command line and date).
same() { if cmp -s <(bcftools view -H "$1") <(bcftools view -H "$2"); then echo identical; else echo DIFFERENT; fi; }
for caller in "${callers[@]}"; do
  gvcf=$out/$caller.g.vcf.gz
  if bcftools view "$gvcf" >/dev/null 2>"$out/view.err"; then view=accepted; else view="REFUSED: $(head -1 "$out/view.err")"; fi
  printf '%s gvcf -t %d: wall %.2fs, bcftools view %s, tiling faults %s\n' \
    "$caller" "$threads" "${gvcf_wall[$caller]}" "$view" "$(tiling "$gvcf")"
  printf '%s records at -t %d and -t %d: variant %s, gvcf %s\n' "$caller" "$check" "$threads" \
    "$(same "$out/$caller.vcf.gz" "$out/$caller-check.vcf.gz")" "$(same "$gvcf" "$out/$caller-check.g.vcf.gz")"
  printf '%s records with 100 kb and the default 1 Mb shards: variant %s, gvcf %s\n' "$caller" \
    "$(same "$out/$caller.vcf.gz" "$out/$caller-big.vcf.gz")" "$(same "$gvcf" "$out/$caller-big.g.vcf.gz")"
done
