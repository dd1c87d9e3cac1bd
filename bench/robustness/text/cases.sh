# One probe line per case: probe NAME EXPECT ARGS... (EXPECT fail, ok or any). Paths under $WORK.
W=$WORK
# Emits one probe line per (VCF input, consumer).
P=$W/p; V=$W/vcf; G=$W/gvcf; I=$W/iv; T=$W/tab
R="-r $P/germline-ref.fa -i $P/germline.bam -t 2"
for f in $V/z_*.vcf.gz $V/bgz_*.vcf.gz $V/idx_*.vcf $V/gzip_plain.vcf.gz; do
  n=$(basename $f); n=${n%.gz}; n=${n%.vcf}
  echo "probe vcf.qcal.$n any $R --algo QualCal -k $f out/q.txt"
  echo "probe vcf.realign.$n any $R --algo Realigner -k $f out/r.bam"
  echo "probe vcf.gdbsnp.$n any $R --algo Genotyper -d $f out/g.vcf.gz"
  echo "probe vcf.ggiven.$n any $R --algo Genotyper --given $f out/g.vcf.gz"
  echo "probe vcf.rgiven.$n any $R --algo Redividuza --given $f out/r.vcf.gz"
  echo "probe vcf.rdbsnp.$n any $R --algo Redividuza -d $f out/r.vcf"
  echo "probe vcf.gvcft.$n any -r $P/germline-ref.fa -t 2 --algo GVCFtyper -v $f out/j.vcf.gz"
  echo "probe vcf.vcm.$n any -r $P/germline-ref.fa -t 2 --algo CollectVCMetrics -v $f -d $V/z_valid.vcf.gz out/m"
  echo "probe vcf.vcmd.$n any -r $P/germline-ref.fa -t 2 --algo CollectVCMetrics -v $V/z_valid.vcf.gz -d $f out/m"
  echo "probe vcf.art.$n any $R --algo SequenceArtifactMetricsAlgo --dbsnp $f out/a"
  echo "probe vcf.interval.$n any $R --interval $f --algo ReadWriter out/o.bam"
done
P=$W/p; V=$W/vcf; G=$W/gvcf; I=$W/iv; T=$W/tab
for f in $G/z_*.vcf.gz; do
  n=$(basename $f .vcf.gz)
  echo "probe gv.t2.$n any -r $P/germline-ref.fa -t 2 --algo GVCFtyper -v $f out/j.vcf.gz"
done
P=$W/p; V=$W/vcf; G=$W/gvcf; I=$W/iv; T=$W/tab
R="-r $P/germline-ref.fa -i $P/germline.bam -t 2"
q() { printf '%q ' "$@"; }
n=0
for f in $I/*; do
  b=$(basename $f)
  echo "probe iv.rw.$b any $R --interval $f --algo ReadWriter out/o.bam"
  echo "probe iv.redi.$b any $R --interval $f --interval_padding 50 --algo Redividuza out/r.vcf.gz"
  echo "probe iv.hs.$b any $R --algo HsMetricAlgo --targets_list $f --baits_list $f out/hs.txt"
  echo "probe iv.realil.$b any $R --algo Realigner --interval_list $f out/r.bam"
done
for s in "chr1:100-50" "chr1:0-0" "chr1:0" "chr1:-5-10" "chr1:1-99999999999" "chr1:1-4294967296" "chr1:4294967295-4294967296" \
  "chr9:1-100" "chr1:abc" "" "chr1:" ":1-2" "chr1:1-2,chr1:5-3" "chr1:10000-10001" "chr1:10001" "chr1:1-" "chr1:-" \
  "chr1:1,000-2,000" "chr1:1-100 chr1:200-300" "chr1:1-100;chr1:200-300" "chr1:+5" "chr1:1e3-2e3" "chr1:01-0100" "chr1" "chr1,chr1" ","; do
  k=$(echo "$s" | tr -c 'A-Za-z0-9' '_')
  echo "probe ivs.rw.$k any $R --interval $(q "$s") --algo ReadWriter out/o.bam"
  echo "probe ivs.redi.$k any $R --interval $(q "$s") --algo Redividuza out/r.vcf.gz"
done
for p in -1 0 -2147483648 2147483647 2147483648 99999999999999999999 abc "" 1.5 " 5"; do
  k=$(echo "p$p" | tr -c 'A-Za-z0-9' '_')
  echo "probe ivp.rw.$k any $R --interval chr1:100-200 --interval_padding $(q "$p") --algo ReadWriter out/o.bam"
done
P=$W/p; V=$W/vcf; G=$W/gvcf; I=$W/iv; T=$W/tab
R="-r $P/germline-ref.fa -i $P/germline.bam"
q() { printf '%q ' "$@"; }
VALS=(-1 0 -2147483648 2147483647 2147483648 9223372036854775808 99999999999999999999 abc "" 1.5 1e3 " 7" "7x" nan)
k() { echo "$1" | tr -c 'A-Za-z0-9' '_'; }
for v in "${VALS[@]}"; do
  echo "probe opt.t.$(k "x$v") any $R -t $(q "$v") --algo ReadWriter out/o.bam"
  echo "probe opt.tp.$(k "x$v") any $R -t 2 --traverse_param $(q "$v/1000") --algo ReadWriter out/o.bam"
  echo "probe opt.tp2.$(k "x$v") any $R -t 2 --traverse_param $(q "1000000/$v") --algo ReadWriter out/o.bam"
  echo "probe opt.sc.$(k "x$v") any $R -t 2 --scheduler_capacity $(q "$v") --algo ReadWriter out/o.bam"
  echo "probe opt.smc.$(k "x$v") any $R -t 2 --scheduler_memory_capacity $(q "$v") --algo ReadWriter out/o.bam"
  echo "probe opt.tgrl.$(k "x$v") any $R -t 2 --traverse_group_ref_len $(q "$v") --algo ReadWriter out/o.bam"
  echo "probe opt.tgrg.$(k "x$v") any $R -t 2 --traverse_group_ref_gap $(q "$v") --algo ReadWriter out/o.bam"
  echo "probe opt.prog.$(k "x$v") any $R -t 2 --progress $(q "$v") --algo ReadWriter out/o.bam"
  echo "probe opt.bamc.$(k "x$v") any $R -t 2 --algo ReadWriter --bam_compression $(q "$v") out/o.bam"
  echo "probe opt.gcc.$(k "x$v") any $R -t 2 --algo Genotyper --call_conf $(q "$v") out/g.vcf"
  echo "probe opt.gec.$(k "x$v") any $R -t 2 --algo Genotyper --emit_conf $(q "$v") out/g.vcf"
  echo "probe opt.gmbq.$(k "x$v") any $R -t 2 --algo Genotyper --min_base_qual $(q "$v") out/g.vcf"
  echo "probe opt.gpl.$(k "x$v") any $R -t 2 --algo Genotyper --ploidy $(q "$v") out/g.vcf"
  echo "probe opt.rpl.$(k "x$v") any $R -t 2 --algo Redividuza --ploidy $(q "$v") out/r.vcf"
  echo "probe opt.rpf.$(k "x$v") any $R -t 2 --algo Redividuza --prune_factor $(q "$v") out/r.vcf"
  echo "probe opt.rmbq.$(k "x$v") any $R -t 2 --algo Redividuza --min_base_qual $(q "$v") out/r.vcf"
  echo "probe opt.rcc.$(k "x$v") any $R -t 2 --algo Redividuza --call_conf $(q "$v") out/r.vcf"
  echo "probe opt.rph.$(k "x$v") any $R -t 2 --algo Redividuza --phasing $(q "$v") out/r.vcf"
  echo "probe opt.hmbq.$(k "x$v") any $R -t 2 --algo Helicaro --min_base_qual $(q "$v") out/h.vcf"
  echo "probe opt.hpl.$(k "x$v") any $R -t 2 --algo Helicaro --ploidy $(q "$v") out/h.vcf"
  echo "probe opt.qcm.$(k "x$v") any $R -t 2 --algo QualCal --cycle_val_max $(q "$v") out/q.txt"
  echo "probe opt.gtmaa.$(k "x$v") any -r $P/germline-ref.fa -t 2 --algo GVCFtyper --max_alt_alleles $(q "$v") -v $P/g1.g.vcf.gz out/j.vcf"
  echo "probe opt.wmmq.$(k "x$v") any $R -t 2 --algo WgsMetricsAlgo --min_map_qual $(q "$v") out/w.txt"
  echo "probe opt.wcc.$(k "x$v") any $R -t 2 --algo WgsMetricsAlgo --coverage_cap $(q "$v") out/w.txt"
  echo "probe opt.wss.$(k "x$v") any $R -t 2 --algo WgsMetricsAlgo --sample_size $(q "$v") out/w.txt"
  echo "probe opt.cvhh.$(k "x$v") any $R -t 2 --algo CoverageMetrics --histogram_high $(q "$v") out/c"
  echo "probe opt.cvhl.$(k "x$v") any $R -t 2 --algo CoverageMetrics --histogram_low $(q "$v") out/c"
  echo "probe opt.cvbc.$(k "x$v") any $R -t 2 --algo CoverageMetrics --histogram_bin_count $(q "$v") out/c"
  echo "probe opt.cvct.$(k "x$v") any $R -t 2 --algo CoverageMetrics --count_type $(q "$v") out/c"
  echo "probe opt.cvth.$(k "x$v") any $R -t 2 --algo CoverageMetrics --cov_thresh $(q "$v") out/c"
  echo "probe opt.cvmq.$(k "x$v") any $R -t 2 --algo CoverageMetrics --min_map_qual $(q "$v") --max_map_qual 10 out/c"
  echo "probe opt.rsmr.$(k "x$v") any $R -t 2 --algo RepeatStat --max_repeat_unit_size $(q "$v") out/rs.txt"
  echo "probe opt.rsmc.$(k "x$v") any $R -t 2 --algo RepeatStat --min_repeat_count $(q "$v") out/rs.txt"
  echo "probe opt.rsaf.$(k "x$v") any $R -t 2 --algo RepeatStat --max_allele_frac $(q "$v") out/rs.txt"
  echo "probe opt.rmmr.$(k "x$v") any $R -t 2 --algo RepeatModel --max_repeat_count $(q "$v") out/rm.txt"
  echo "probe opt.samc.$(k "x$v") any $R -t 2 --algo SequenceArtifactMetricsAlgo --context_size $(q "$v") out/sa"
  echo "probe opt.samis.$(k "x$v") any $R -t 2 --algo SequenceArtifactMetricsAlgo --max_insert_size $(q "$v") out/sa"
  echo "probe opt.dopt.$(k "x$v") any -i $P/germline.bam -t 2 --algo Dedup --score_info $P/score.txt.gz --optical_dup_pix_dist $(q "$v") out/d.bam"
  echo "probe opt.rnaoh.$(k "x$v") any $R -t 2 --algo RNASplitReadsAtJunction --reassign_mapq 255:60 --overhang_max_bases $(q "$v") out/s.bam"
  echo "probe opt.rnamq.$(k "x$v") any $R -t 2 --algo RNASplitReadsAtJunction --reassign_mapq $(q "$v:60") out/s.bam"
  echo "probe opt.hsmq.$(k "x$v") any $R -t 2 --algo HsMetricAlgo --targets_list $I/il_valid.interval_list --baits_list $I/il_valid.interval_list --min_map_qual $(q "$v") out/hs.txt"
  echo "probe opt.rfmq.$(k "x$v") any $R -t 2 --read_filter $(q "MapQualFilter,min_map_qual=$v") --algo ReadWriter out/o.bam"
  echo "probe opt.rflen.$(k "x$v") any $R -t 2 --read_filter $(q "ReadLengthFilter,min_read_length=$v") --algo ReadWriter out/o.bam"
  echo "probe opt.rwflag.$(k "x$v") any $R -t 2 --algo ReadWriter --output_flag_filter $(q "$v:0") out/o.bam"
  echo "probe opt.gq.$(k "x$v") any $R -t 2 --algo Redividuza --emit_mode gvcf --gq_bands $(q "1-$v") out/r.g.vcf"
done
for s in "chr1:1-100" "chr1:100-50" "chr9:1-5" "chr1:0-0" "chr1:1-99999999999" "" "chr1" "NO_COOR" "chr1:1-5000,chr1:4000-6000"; do
  echo "probe opt.shard.$(k "x$s") any $R -t 2 --shard $(q "$s") --algo ReadWriter out/o.bam"
done
for v in "" "x" "-" "/nonexistent/dir" "/proc" "/dev/null"; do
  echo "probe opt.tmpd.$(k "x$v") any $R -t 2 --temp_dir $(q "$v") --algo ReadWriter out/o.bam"
done
for v in "" "," "MapQualFilter" "MapQualFilter," "MapQualFilter,=" "MapQualFilter,min_map_qual" "MapQualFilter,bogus=1" "Nope" "ReadTagFilter,tag=" "ReadNameFilter,name_file=/nonexistent" "OverclippingFilter,min_align_len=-5"; do
  echo "probe opt.rf.$(k "x$v") any $R -t 2 --read_filter $(q "$v") --algo ReadWriter out/o.bam"
done
for v in "" "x" "rg1" "rg1:ID:x" "ID:x\tSM:y" "rg1=@RG\tID:rg2\tSM:s" "=@RG" "rg1=" "rg1=@RG\tSM:s"; do
  echo "probe opt.rrg.$(k "x$v") any $R -t 2 --replace_rg $(q "$v") --algo ReadWriter out/o.bam"
done
for v in "" "x" "=" "ref_len_min=abc" "cache_size=-1"; do
  echo "probe opt.cro.$(k "x$v") any $R -t 2 --cram_read_options $(q "$v") --algo ReadWriter out/o.bam"
  echo "probe opt.cwo.$(k "x$v") any $R -t 2 --algo ReadWriter --cram_write_options $(q "$v") out/o.cram"
done
for v in "foo" "both" "" "snp,indel,bnd,x"; do
  echo "probe opt.vt.$(k "x$v") any $R -t 2 --algo Helicaro --var_type $(q "$v") out/h.vcf"
  echo "probe opt.gvt.$(k "x$v") any $R -t 2 --algo Genotyper --var_type $(q "$v") out/g.vcf"
  echo "probe opt.em.$(k "x$v") any $R -t 2 --algo Genotyper --emit_mode $(q "$v") out/g.vcf"
  echo "probe opt.pim.$(k "x$v") any $R -t 2 --algo Redividuza --pcr_indel_model $(q "$v") out/r.vcf"
  echo "probe opt.ann.$(k "x$v") any $R -t 2 --algo Redividuza --annotation $(q "$v") out/r.vcf"
  echo "probe opt.cvpart.$(k "x$v") any $R -t 2 --algo CoverageMetrics --partition $(q "$v") out/c"
  echo "probe opt.gcacc.$(k "x$v") any $R -t 2 --algo GCBias --accum_level $(q "$v") --summary out/s.txt out/g.txt"
done
P=$W/p; V=$W/vcf; G=$W/gvcf; I=$W/iv; T=$W/tab
R="-r $P/germline-ref.fa -i $P/germline.bam -t 2"
for f in $T/q_*.txt; do n=$(basename $f .txt)
  echo "probe tab.qrw.$n any $R -q $f --algo ReadWriter out/o.bam"
  echo "probe tab.qfilt.$n any $R --read_filter QualCalFilter,table=$f --algo ReadWriter out/o.bam"
  echo "probe tab.qplot.$n any --algo QualCal --plot --before $f --after $P/qcal.txt out/plot.csv"
  echo "probe tab.qplota.$n any --algo QualCal --plot --before $P/qcal.txt --after $f out/plot.csv"
done
for f in $T/a_*.txt; do n=$(basename $f .txt)
  echo "probe tab.amp.$n any $R --read_filter TrimPrimerReadTransform,amplicon_table=$f --algo ReadWriter out/o.bam"
done
for f in $T/g_*.txt; do n=$(basename $f .txt)
  echo "probe tab.gene.$n any $R --algo CoverageMetrics --gene_list $f out/c"
done
for f in $T/n_*.txt; do n=$(basename $f .txt)
  echo "probe tab.dupn.$n any -i $P/germline.bam -t 2 --algo Dedup --score_info $P/score.txt.gz --dup_read_name $f out/d.bam"
  echo "probe tab.rnf.$n any $R --read_filter ReadNameFilter,read_name_file=$f --algo ReadWriter out/o.bam"
done
