#!/usr/bin/env bash
# Valid options give the same outputs from two builds of the driver: every
# algo's usage text (driver --help algo NAME), TNfilter's VCF and
# statistics under several option lines (words in other letter cases, a
# filter option given twice, numbers with leading zeros, filters disabled
# and enabled again), on caller-form calls (variant/test/algo/onco/
# caller_calls.py) at the truth positions of a simulated set, the VCFs
# of the assembly-based callers (germline on the normal, tumor-normal on
# both) under assembly and feature-graph option lines, and Kelvano's VCF
# under option lines whose values have more than one writer (min_map_qual
# and min_maq_sv, the syn presets under given options, clip_by_minbq and
# the flags, repeated options, kmer_sizes extending its defaults).
# Command-line header lines are left out of the comparison. Prints one
# line per case,
# "same" or "DIFFERENT", and exits 1 when any differs.
# Usage: bench/options/same.sh BASE-BUILD NEW-BUILD [set dir] [work dir]
#   defaults: the "small" set the tests made under NEW-BUILD/test/sim/small,
#   a temporary work dir
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
base=$(cd "$1" && pwd)/bin/driver
new=$(cd "$2" && pwd)/bin/driver
set_dir=$(cd "${3:-$2/test/sim/small}" && pwd)
work=${4:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
[ -e "$work/calls/calls.vcf.gz" ] ||
  /usr/bin/python3 "$root/variant/test/algo/onco/caller_calls.py" "$set_dir" "$work/calls" --copies 3 >/dev/null
calls=$work/calls
differ=0

same() {  # name, file A, file B
  if cmp -s "$2" "$3"; then echo "same       $1"; else echo "DIFFERENT  $1"; differ=1; fi
}

driver_of() {  # side: base or new
  if [ "$1" = new ]; then echo "$new"; else echo "$base"; fi
}

for algo in $("$new" --help algo 2>&1 | awk 'NR > 1 && NF == 1 { print $1 }'); do
  "$base" --help algo "$algo" >"$work/help.base" 2>&1 || true
  "$new" --help algo "$algo" >"$work/help.new" 2>&1 || true
  same "usage $algo" "$work/help.base" "$work/help.new"
done

tables="--contamination $calls/truth_cont.tsv --tumor_segments $calls/truth_seg.tsv"
cases=(
  "defaults|$tables"
  "precision|$tables --threshold_strategy PRECISION --max_fp_rate 0.1 --min_median_base_qual 25 --max_alt_count 2"
  "repeated|$tables --min_median_base_qual 30 --min_median_base_qual 10 --max_event_count 02 --f_score_beta 0.5"
  "constant|--threshold_strategy Constant --threshold 0.2 --disable_filter germline,contamination --enable_filter germline --min_tumor_af 0.05 --max_n_ratio 0.5 --unique_alt_reads 3"
)
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  options=${entry#*|}
  for side in base new; do
    # shellcheck disable=SC2086
    "$(driver_of $side)" -t 4 -r "$set_dir/ref.fa" --algo TNfilter -v "$calls/calls.vcf.gz" --tumor_sample tumor \
      --normal_sample normal $options "$work/$name.$side.vcf.gz" 2>"$work/$name.$side.err"
    zcat "$work/$name.$side.vcf.gz" | grep -v '^##BrevantoCommandLine' >"$work/$name.$side.vcf"
  done
  same "TNfilter $name vcf" "$work/$name.base.vcf" "$work/$name.new.vcf"
  same "TNfilter $name stats" "$work/$name.base.vcf.gz.stats" "$work/$name.new.vcf.gz.stats"
done
# The assembly-based callers over the first 60 kb, each with its defaults
# and two assembly option lines (kmer_sizes without leading zeros: an older
# build reads them as octal).
region="--interval chr1:1-60000"
germline_in="-i $set_dir/normal.bam"
pair_in="-i $set_dir/tumor.bam -i $set_dir/normal.bam"
pair="--tumor_sample tumor --normal_sample normal"
assembly_lines=(
  "defaults|"
  "graph|--kmer_sizes +31 --prune_factor 3 --resample_depth 500 --resample_read_len 80 --assemble_mode 1"
  "feature|--assemble_mode 4 --fg_min_base_qual 012 --fg_min_depth 2 --fg_min_indel_support 3 --fg_min_indel_ratio 0.02 --fg_min_snp_ratio 0.02 --fg_max_haplotype 64 --fg_extend_softclip 1 --fg_extend_softclip_thresh 5"
)
callers=(
  "Redividuza|$germline_in|"
  "Helicaro|$germline_in|"
  "DEzarizuzazo|$pair_in|$pair"
  "RAvozazoziri2|$pair_in|$pair --prune_init_err 0.01 --prune_min_lod 2 --prune_max_variants 50"
  "Kelvano|$pair_in|$pair --disable_detector sv --prune_min_seed_lod 5"
)
for caller in "${callers[@]}"; do
  IFS='|' read -r algo inputs own <<<"$caller"
  for entry in "${assembly_lines[@]}"; do
    name=${entry%%|*}
    options=${entry#*|}
    for side in base new; do
      out="$work/$algo.$name.$side.vcf.gz"
      # shellcheck disable=SC2086
      "$(driver_of $side)" -t 4 -r "$set_dir/ref.fa" $inputs $region --algo "$algo" $own $options "$out" \
        2>"$work/$algo.$name.$side.err" || echo "failed: $algo $name $side" >"$out.failed"
      { zcat "$out" 2>/dev/null || cat "$out.failed"; } | grep -v -e '^##BrevantoCommandLine' -e '^##.*CommandLine' \
        >"$work/$algo.$name.$side.vcf"
    done
    same "$algo $name vcf" "$work/$algo.$name.base.vcf" "$work/$algo.$name.new.vcf"
  done
done
# Kelvano over the whole set under option lines whose values have more
# than one writer.
kelvano_cases=(
  "defaults|"
  "repeated|--min_base_qual 010 --min_base_qual 12 --min_maq_sv 010 --min_map_qual 30 --pcr_indel_model Hostile --no_mapq_cap 1 --kmer_sizes 20 --kmer_sizes +30"
  "syn|--syn_mode --min_map_qual 25 --assemble_mode 1 --ignore_normal_lod_loc 0 --snv:syn_max_pv 0.01 --indel:syn_min_tlod_lowmq 15 --max_error_per_read 2.5"
  "small|--disable_detector sv --trim_soft_clip --clip_by_minbq 0 --filter_str_contraction 1 --min_tumor_lod 5 --max_normal_alt_frac 0.05 --phasing 0"
  "sv|--max_locus_gap 10 --min_read_support 2 --MinSVSize 100 --MaxSVSize 50000 --SVIntrusionThres 5 --min_isize 0 --max_isize 800 --sv_mask_ext 200 --min_maq_sv 3"
)
for entry in "${kelvano_cases[@]}"; do
  name=${entry%%|*}
  options=${entry#*|}
  for side in base new; do
    # shellcheck disable=SC2086
    "$(driver_of $side)" -t 4 -r "$set_dir/ref.fa" -i "$set_dir/tumor.bam" -i "$set_dir/normal.bam" --algo Kelvano \
      --tumor_sample tumor --normal_sample normal $options "$work/kel.$name.$side.vcf.gz" 2>"$work/kel.$name.$side.err"
    zcat "$work/kel.$name.$side.vcf.gz" | grep -v '^##BrevantoCommandLine' >"$work/kel.$name.$side.vcf"
  done
  same "Kelvano $name vcf" "$work/kel.$name.base.vcf" "$work/kel.$name.new.vcf"
done
exit $differ
