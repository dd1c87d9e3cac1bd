#!/usr/bin/env bash
# Valid options give the same outputs from two builds of the driver: every
# algo's usage text (driver --help algo NAME) and TNfilter's VCF and
# statistics under several option lines (words in other letter cases, a
# filter option given twice, numbers with leading zeros, filters disabled
# and enabled again), on caller-form calls (variant/test/algo/onco/
# caller_calls.py) at the truth positions of a simulated set; then
# Kelvano's VCF over the set's tumor and normal reads under option lines
# whose values have more than one writer (min_map_qual and min_maq_sv, the
# syn presets under given options, clip_by_minbq and the flags, repeated
# options, kmer_sizes extending its defaults). Command-line header lines are
# left out of the comparison. Prints one line per case,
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
    driver=$base
    [ "$side" = new ] && driver=$new
    # shellcheck disable=SC2086
    "$driver" -t 4 -r "$set_dir/ref.fa" --algo TNfilter -v "$calls/calls.vcf.gz" --tumor_sample tumor \
      --normal_sample normal $options "$work/$name.$side.vcf.gz" 2>"$work/$name.$side.err"
    zcat "$work/$name.$side.vcf.gz" | grep -v '^##BrevantoCommandLine' >"$work/$name.$side.vcf"
  done
  same "TNfilter $name vcf" "$work/$name.base.vcf" "$work/$name.new.vcf"
  same "TNfilter $name stats" "$work/$name.base.vcf.gz.stats" "$work/$name.new.vcf.gz.stats"
done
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
    driver=$base
    [ "$side" = new ] && driver=$new
    # shellcheck disable=SC2086
    "$driver" -t 4 -r "$set_dir/ref.fa" -i "$set_dir/tumor.bam" -i "$set_dir/normal.bam" --algo Kelvano \
      --tumor_sample tumor --normal_sample normal $options "$work/kel.$name.$side.vcf.gz" 2>"$work/kel.$name.$side.err"
    zcat "$work/kel.$name.$side.vcf.gz" | grep -v '^##BrevantoCommandLine' >"$work/kel.$name.$side.vcf"
  done
  same "Kelvano $name vcf" "$work/kel.$name.base.vcf" "$work/kel.$name.new.vcf"
done
exit $differ
