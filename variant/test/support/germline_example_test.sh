#!/usr/bin/env bash
# The germline set of examples/ is what the simulation kit's demo profile
# makes: the reference and its index byte for byte, the truth records and
# the BAM's header and records as text (the compressed bytes may differ with
# the zlib build). Exit 77 (skipped) when a tool is missing.
# Usage: germline_example_test.sh <source-dir>
set -euo pipefail
src=$1
for tool in bcftools samtools bwa art_illumina; do
  command -v "$tool" >/dev/null 2>&1 || { echo "germline_example_test: $tool missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$src/variant/test/support/sim/simulate.py" set --profile demo "$work/made" >/dev/null
examples=$src/examples
status=0
differ() { echo "germline_example_test: $1 differs from what the demo profile makes" >&2; status=1; }
cmp -s "$work/made/ref.fa" "$examples/germline-ref.fa" || differ germline-ref.fa
cmp -s "$work/made/ref.fa.fai" "$examples/germline-ref.fa.fai" || differ germline-ref.fa.fai
cmp -s <(bcftools view --no-version "$work/made/truth.vcf.gz") <(bcftools view --no-version "$examples/germline-truth.vcf.gz") ||
  differ germline-truth.vcf.gz
cmp -s <(samtools view --no-PG -h "$work/made/reads.bam") <(samtools view --no-PG -h "$examples/germline.bam") ||
  differ germline.bam
[ "$status" -eq 0 ] && echo "germline_example_test: examples/germline* match the demo profile"
exit "$status"
