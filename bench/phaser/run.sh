#!/usr/bin/env bash
# VariantPhaser against one samtools pass over the same reads, on the kit's
# large phasing set (two contigs of phased hets, dense on chr1 and sparse on
# chr2, 2x150 reads at 30x from fragments of 400 +- 80 in sim.bam, long
# reads at 20x in long.bam):
# `driver -t N -r ref.fa -i BAM --algo VariantPhaser --vcf unphased.vcf.gz
# --out_ext ext.vcf.gz --out_bed blocks.bed phased.vcf.gz` (the truth with
# "a/b" genotypes, no PS) against `samtools view -b -@N` of the same BAM in
# the same run, with `samtools phase` timed beside them. Each command runs
# `runs` times, interleaved; the lines show the medians of wall time, CPU
# (user + system) and peak memory and the time ratio against samtools view
# (targets: at most 1.0 on the short reads, 1.5 on the long reads), then
# both phasers' scores per contig (phase_score.py: switch error, phased
# fraction, N50). Then 1 Mb against 100 kb shards on the short reads (time,
# phase sets, switch error), and one run on the long reads with dbgloc=1,
# whose reads link nearly every event into one region per shard: the
# largest buffer a region line reports (target: within a shard plus 2 x
# 10,000 bases) and the largest peak memory it prints. Last, account.py on
# the same set: phased share, the share one fragment can link, switch error
# and N50 of both phasers on both BAMs, and the stage and rule that lose
# every link a fragment could make on the short reads.
# Usage: bench/phaser/run.sh [build-dir] [contig length] [threads] [runs] [set-dir]
# (defaults: build, 5000000, 8, 3, <build-dir>/bench-data/phasing-<length>).
# The set is made once (about 10 minutes at 8 threads).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-5000000}
threads=${3:-8}
runs=${4:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in samtools bcftools; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

set_dir=${5:-$build/bench-data/phasing-$length}
/usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile phasing --set "length=$length" \
  --set fragment_sd=80 --threads "$threads" "$set_dir" >&2
vcf="$set_dir/unphased.vcf.gz"
if [ ! -s "$vcf.tbi" ]; then
  (bcftools view -h "$set_dir/truth_ps.vcf.gz"
   bcftools view -H "$set_dir/truth_ps.vcf.gz" | /usr/bin/python3 "$root/variant/test/algo/phaser/unphase_records.py") |
    bgzip > "$vcf"
  tabix -p vcf "$vcf"
fi
shard=1000000

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$(dirname "$0")/../lib/timing.sh"

row() {  # NAME WALLS CPUS MEMS PEER-WALLS TARGET
  local w c m peer ratio
  w=$(median $2); c=$(median $3); m=$(median $4); peer=$(median $5)
  ratio=$(echo "$w / $peer" | bc -l)
  if [ -n "$6" ]; then
    printf "%-28s %7.2f s (cpu %7.2f) %6s MB   ratio %.2f (target %s: %s)\n" "$1" "$w" "$c" "$m" "$ratio" "$6" \
      "$(echo "$ratio <= $6" | bc -l | sed 's/1/met/; s/0/missed/')"
  else
    printf "%-28s %7.2f s (cpu %7.2f) %6s MB\n" "$1" "$w" "$c" "$m"
  fi
}

score="/usr/bin/python3 $root/variant/test/algo/phaser/phase_score.py $set_dir/truth_ps.vcf.gz"
for bam in sim long; do
  input="$set_dir/$bam.bam"
  target=$([ $bam = sim ] && echo 1.0 || echo 1.5)
  vw=() vc=() vm=() pw=() pc=() pm=() sw=() sc=() sm=()
  for _ in $(seq "$runs"); do
    rm -f "$out"/*.gz "$out"/*.tbi "$out"/*.bed "$out"/*.bam
    timed phaser "$driver" -t "$threads" -r "$set_dir/ref.fa" -i "$input" --temp_dir "$out" \
      --algo VariantPhaser --vcf "$vcf" --out_ext "$out/ext.vcf.gz" --out_bed "$out/blocks.bed" "$out/phased.vcf.gz"
    vw+=("$secs"); vc+=("$cpu"); vm+=("$mem")
    timed peer samtools view -b -@ "$threads" -o "$out/peer.bam" "$input"
    pw+=("$secs"); pc+=("$cpu"); pm+=("$mem")
    timed stphase sh -c "samtools phase '$input' > '$out/stphase.txt'"
    sw+=("$secs"); sc+=("$cpu"); sm+=("$mem")
  done
  echo "input: $input ($(samtools view -c "$input") records, $(du -h "$input" | cut -f1)), threads $threads, runs $runs"
  row "VariantPhaser ($bam.bam)" "${vw[*]}" "${vc[*]}" "${vm[*]}" "${pw[*]}" "$target"
  row "samtools view -b ($bam.bam)" "${pw[*]}" "${pc[*]}" "${pm[*]}" "${pw[*]}" ""
  row "samtools phase ($bam.bam)" "${sw[*]}" "${sc[*]}" "${sm[*]}" "${pw[*]}" ""
  echo "records: $(bcftools view -H "$out/phased.vcf.gz" | wc -l) written of $(bcftools view -H "$vcf" | wc -l)"
  for contig in chr1 chr2; do
    $score --contig $contig --vcf "$out/phased.vcf.gz" --bed "$out/blocks.bed" --samtools "$out/stphase.txt" |
      sed "s/^/  $bam.bam $contig: /"
  done
done
for shard in 1000000 100000; do
  rm -f "$out"/*.gz "$out"/*.tbi
  timed shards "$driver" -t "$threads" --traverse_param "$shard/1000" -r "$set_dir/ref.fa" -i "$set_dir/sim.bam" \
    --temp_dir "$out" --algo VariantPhaser --vcf "$vcf" "$out/phased.vcf.gz"
  sets=$(bcftools query -f '[%PS]\n' -i 'GT~"|"' "$out/phased.vcf.gz" | sort -u | wc -l)
  printf "shards of %7d: %7.2f s, %5d phase sets, %s\n" "$shard" "$secs" "$sets" \
    "$($score --contig chr1 --vcf "$out/phased.vcf.gz" | awk '{ print "chr1 switch error " $13 ", fraction " $7 }')"
done
rm -f "$out"/*.gz "$out"/*.tbi "$out"/*.bed
dbgloc=1 "$driver" -t "$threads" --traverse_param "$shard/1000" -r "$set_dir/ref.fa" -i "$set_dir/long.bam" \
  --temp_dir "$out" --algo VariantPhaser --vcf "$vcf" "$out/phased.vcf.gz" 2> "$out/regions.txt"
grep '^Region ' "$out/regions.txt" | sed 's/.*buffer(\([0-9]*\)-\([0-9]*\)), VcfEvts \([0-9]*\), peakmem=\([0-9]*\)/\1 \2 \3 \4/' |
  awk -v bound=$((shard + 20000)) '{ if ($2 - $1 > b) b = $2 - $1; if ($3 > n) n = $3; if ($4 > m) m = $4; k++ }
    END { printf "long reads: %d regions, at most %d events in one; largest buffer %d bases (target <= %d: %s); peak memory %d MB\n",
          k, n, b, bound, b <= bound ? "met" : "missed", m }'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$(dirname "$0")/account.py" --driver "$driver" --set "$set_dir" --work "$out/account" \
  --threads "$threads" --tsv "$build/phaser-account.tsv"
echo "each lost link and switch: $build/phaser-account.tsv"
