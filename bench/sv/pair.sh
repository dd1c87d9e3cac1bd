# Sourced by the SV benches once $root, $data (a kit set) and $out (a scratch
# folder) are set: the timing helpers, the pair's inputs and sample options
# ($inputs, $samples), and $out/pre.vcf.gz, the header-only two-sample
# small-variant VCF that the solver runs join their SV calls with.
. "$root/bench/lib/timing.sh"
inputs=(-r "$data/ref.fa" -i "$data/tumor.bam" -i "$data/normal.bam")
samples=(--tumor_sample tumor --normal_sample normal)
printf '##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n' |
  bgzip > "$out/pre.vcf.gz"
tabix -p vcf "$out/pre.vcf.gz"
