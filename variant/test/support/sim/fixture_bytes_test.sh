#!/usr/bin/env bash
# The fixture profile's files are the bytes the fixture generator made before
# it moved into the kit: the reference, the truth records and the BAM (header,
# bwa's @PG line included, and records) as text, by their checksums.
# Usage: fixture_bytes_test.sh <fixture-dir>   Exit 77 (skipped) when the fixture was not made.
set -euo pipefail
dir=$1
[ -e "$dir/stamp" ] || { echo "variant fixture missing: skipped"; exit 77; }
status=0
pin() {
  local got
  got=$(sha256sum | cut -d' ' -f1)
  if [ "$got" != "$2" ]; then
    echo "fixture_bytes_test: $1 changed: $got" >&2
    status=1
  fi
}
pin ref.fa 330393972f89d2ce089f00939ebe83223c933002337dd9b679730516411a13a7 < "$dir/ref.fa"
pin hap1.fa a5312476251b48a061fe4a90845caff42db53400aa7478eafdc7e6bfa6dde172 < "$dir/hap1.fa"
pin hap2.fa 7ec497c6baa341ab0eb9f200f68332c0accd72f4e62d077dcbed48a8348d7e2c < "$dir/hap2.fa"
pin regions.txt 3256fcf6b43208164b2076976bac4d463c29c1e148c133abcf832ac2e3d1c107 < "$dir/regions.txt"
pin stress.txt e0448081e105aab410c9c2686ba36a37cb7e5171b196110c8d6a00432ef9a2f6 < "$dir/stress.txt"
bcftools view --no-version "$dir/truth.vcf.gz" |
  pin truth.vcf.gz efdff6b4b2e67a6b37657ba403ea9efdf2b62326852905e6927155ec2d6cb434
samtools view --no-PG -h "$dir/reads.bam" |
  pin reads.bam 70ae19e8e527721359dc098a84738d2f478c4f3f34fa13a237f6c1f41d347f56
[ "$status" -eq 0 ] && echo "fixture_bytes_test: the fixture profile makes the pinned files"
exit "$status"
