#!/usr/bin/env bash
# The read-metrics algos against the Picard tools: one driver pass at -t N
# running every metrics algo there is (AlignmentStat, BaseDistributionByCycle,
# QualityYield, MeanQualityByCycle, QualDistribution, InsertSizeMetricAlgo,
# GCBias, WgsMetricsAlgo, HsMetricAlgo over 6,000 targets and their baits,
# SequenceArtifactMetricsAlgo, CollectVCMetrics on bcftools calls against a
# dbSNP of every other call, CoverageMetrics), then the matching Picard tools
# and mosdepth -t 8 one after another on the same input (mosdepth is left out,
# with a warning, when it is not installed). Prints
# the wall time, CPU (user + system) and peak memory of each, the sum of the
# Picard runs and the time ratio (ours / Picard; target at most 0.05).
# Later metrics algos add their segment and their Picard tool to the lists
# below.
# Usage: bench/metrics/run.sh [build-dir] [threads] [pairs]
# A synthetic genome (3 x 20 Mb) and BAM of `pairs` read pairs (default
# 2,000,000) are made once in <build-dir>/bench-data/metrics (needs python3
# and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${2:-8}
pairs=${3:-2000000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
for tool in samtools python3 PicardCommandLine; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

data="$build/bench-data/metrics"
input="$data/sim_$pairs.bam"
ref="$data/ref.fa"
if [ ! -s "$input" ]; then
  mkdir -p "$data"
  echo "making $input ($pairs pairs) ..." >&2
  PYTHONPATH="$root/variant/test/support/sim" python3 - "$ref" "$pairs" <<'PY' | samtools sort -@4 -m 1G -O bam -o "$input.tmp" - || { rm -f "$input.tmp"; exit 1; }
import random, sys
from simkit import synthetic_genome
ref_path, pairs = sys.argv[1], int(sys.argv[2])
rng = random.Random(67)
contigs = [("chr%d" % i, 20000000) for i in (1, 2, 3)]
seqs = synthetic_genome.write_reference(ref_path, contigs, rng)
out = sys.stdout
synthetic_genome.write_sam_header(out, contigs, "@RG\tID:rg1\tSM:s1\n@RG\tID:rg2\tSM:s1\n")
quals = "".join(chr(33 + rng.randint(2, 41)) for _ in range(100000))
comp = str.maketrans("ACGT", "TGCA")
def mutate(b):
    b = list(b)
    for k in range(0, len(b), 47):
        if rng.random() < 0.5:
            b[k] = rng.choice("ACGT")
    return "".join(b)
for i in range(pairs):
    name, length = contigs[rng.randrange(3)]
    insert = max(120, int(rng.gauss(350, 50)))
    pos = rng.randrange(1, length - insert - 10)
    mpos = pos + insert - 100
    s = seqs[name]
    a, b = mutate(s[pos - 1:pos + 99]), mutate(s[mpos - 1:mpos + 99])
    qa = quals[rng.randrange(99000):][:100]
    qb = quals[rng.randrange(99000):][:100]
    rg = "rg1" if i % 3 else "rg2"
    fa_, fb = (0x63, 0x93) if i % 2 else (0xA3, 0x53)
    if i % 50 == 0:
        fa_ |= 0x200
        fb |= 0x200
    mq = rng.choice((0, 15, 40, 60, 60, 60))
    out.write("p%d\t%d\t%s\t%d\t%d\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\tMQ:i:%d\n" % (i, fa_, name, pos, mq, mpos, insert, a, qa, rg, mq))
    out.write("p%d\t%d\t%s\t%d\t%d\t100M\t=\t%d\t%d\t%s\t%s\tRG:Z:%s\tMQ:i:%d\n" % (i, fb, name, mpos, mq, pos, -insert, b, qb, rg, mq))
    if i % 200 == 0:
        out.write("u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n" % (i, a, qa))
PY
  mv "$input.tmp" "$input"
  samtools index "$input"
  samtools faidx "$ref"
  samtools dict "$ref" -o "$data/ref.dict"
fi

targets="$data/targets.interval_list"
baits="$data/baits.interval_list"
if [ ! -s "$baits" ]; then
  # A 150-base target every 10 kb, its bait 60 bases wider on each side.
  for list in targets baits; do
    pad=0; [ $list = baits ] && pad=60
    { grep '^@' "$data/ref.dict"
      awk -v pad=$pad '/^@SQ/ { sub("SN:", "", $2); sub("LN:", "", $3); len = $3 + 0;
        for (s = 5000; s + 150 + pad < len && s < 20000000; s += 10000) print $2 "\t" s - pad + 1 "\t" s + 150 + pad "\t+\tt" s }' \
        "$data/ref.dict"; } >"$data/$list.interval_list"
  done
fi

calls="$data/calls.vcf.gz"
dbsnp="$data/dbsnp.vcf.gz"
if [ ! -s "$dbsnp.tbi" ]; then
  # Calls on the first megabase of each contig (the reads carry no planted
  # variants, so few calls beyond it), and every other call as dbSNP.
  command -v bcftools >/dev/null || { echo "bcftools is needed" >&2; exit 1; }
  echo "making $calls ..." >&2
  bcftools mpileup -a AD -f "$ref" -r chr1:1-1000000,chr2:1-1000000,chr3:1-1000000 -Ou "$input" 2>/dev/null |
    bcftools call -mv -Oz -o "$calls" 2>/dev/null
  tabix -f -p vcf "$calls"
  { bcftools view -h "$calls" | grep -E '^##(fileformat|contig)'
    printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
    bcftools view -H "$calls" | awk 'NR % 2 { print $1 "\t" $2 "\t.\t" $4 "\t" $5 "\t.\t.\t." }'; } |
    bgzip >"$dbsnp"
  tabix -f -p vcf "$dbsnp"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# timed NAME COMMAND... : wall seconds into $secs, user + system into $cpu,
# peak resident MB into $mem; prints one line.
timed() {
  local name=$1; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$out/time" "$@" >"$out/log" 2>&1 || { echo "$name failed:" >&2; tail -20 "$out/log" >&2; exit 1; }
  end=$(date +%s.%N)
  read -r user sys kb <"$out/time"
  secs=$(echo "$end - $start" | bc -l)
  cpu=$(echo "$user + $sys" | bc -l)
  mem=$((kb / 1024))
  printf '%-40s wall %8.2f s  cpu %8.2f s  peak %6d MB\n' "$name" "$secs" "$cpu" "$mem"
}

segments=(
  "AlignmentStat $out/aln.txt"
  "BaseDistributionByCycle $out/bd.txt"
  "QualityYield $out/qy.txt"
  "MeanQualityByCycle $out/mq.txt"
  "QualDistribution $out/qd.txt"
  "InsertSizeMetricAlgo $out/is.txt"
  "GCBias --summary $out/gs.txt $out/gc.txt"
  "WgsMetricsAlgo $out/wgs.txt"
  "HsMetricAlgo --targets_list $targets --baits_list $baits $out/hs.txt"
  "SequenceArtifactMetricsAlgo $out/art"
  "CollectVCMetrics --vcf $calls --dbsnp $dbsnp $out/vc"
  "CoverageMetrics $out/cov.txt"
)
peers=(
  "CollectAlignmentSummaryMetrics I=$input O=$out/p_aln.txt R=$ref"
  "CollectBaseDistributionByCycle I=$input O=$out/p_bd.txt CHART=$out/p_bd.pdf"
  "CollectQualityYieldMetrics I=$input O=$out/p_qy.txt USE_ORIGINAL_QUALITIES=false"
  "MeanQualityByCycle I=$input O=$out/p_mq.txt CHART=$out/p_mq.pdf PF_READS_ONLY=true"
  "QualityScoreDistribution I=$input O=$out/p_qd.txt CHART=$out/p_qd.pdf PF_READS_ONLY=true"
  "CollectInsertSizeMetrics I=$input O=$out/p_is.txt H=$out/p_is.pdf"
  "CollectGcBiasMetrics I=$input O=$out/p_gc.txt S=$out/p_gs.txt CHART=$out/p_gc.pdf R=$ref"
  "CollectWgsMetrics I=$input O=$out/p_wgs.txt R=$ref"
  "CollectHsMetrics I=$input O=$out/p_hs.txt R=$ref BAIT_INTERVALS=$baits TARGET_INTERVALS=$targets"
  "CollectSequencingArtifactMetrics I=$input O=$out/p_art R=$ref USE_OQ=false"
  "CollectOxoGMetrics I=$input O=$out/p_oxog.txt R=$ref INCLUDE_NON_PF_READS=false USE_OQ=false"
  "CollectVariantCallingMetrics I=$calls DBSNP=$dbsnp SEQUENCE_DICTIONARY=$data/ref.dict O=$out/p_vc"
)

args=()
for s in "${segments[@]}"; do args+=(--algo $s); done
timed "driver -t $threads (${#segments[@]} algos)" "$driver" -t "$threads" -r "$ref" -i "$input" "${args[@]}"
ours=$secs
total=0
for p in "${peers[@]}"; do
  # shellcheck disable=SC2086
  timed "Picard ${p%% *}" PicardCommandLine $p VALIDATION_STRINGENCY=SILENT
  total=$(echo "$total + $secs" | bc -l)
done
peersName="Picard"
if command -v mosdepth >/dev/null; then
  timed "mosdepth -t $threads" mosdepth -t "$threads" "$out/md" "$input"
  total=$(echo "$total + $secs" | bc -l)
  peersName="Picard + mosdepth"
else
  echo "warning: mosdepth is not installed: the peers' total leaves it out" >&2
fi
printf '%s total wall %.2f s\n' "$peersName" "$total"
printf 'ratio ours / %s %.4f (target <= 0.05)\n' "$peersName" "$(echo "$ours / $total" | bc -l)"
