#!/bin/bash
# Builds the probe corpus under $WORK: the example germline data (p/), valid
# outputs of the driver made from it (a GVCF, a recalibration table, a score
# file), damaged VCFs and GVCFs bgzipped with tabix indexes (vcf/, gvcf/),
# interval files (iv/) and other tables (tab/).
set -e
DRIVER=${DRIVER:?} WORK=${WORK:?}
HERE=$(cd "$(dirname "$0")" && pwd)
EXAMPLES=$HERE/../../../examples
mkdir -p "$WORK/p" && cd "$WORK/p"
cp "$EXAMPLES"/germline* .
R="-r germline-ref.fa -i germline.bam -t 2"
"$DRIVER" $R --algo Redividuza --emit_mode gvcf g1.g.vcf.gz 2>/dev/null
"$DRIVER" $R --algo Redividuza --emit_mode gvcf g2.g.vcf 2>/dev/null
"$DRIVER" $R --algo QualCal -k germline-truth.vcf.gz qcal.txt --algo LocusCollector score.txt.gz 2>/dev/null

index_all() {  # bgzip + tabix every plain VCF of $1 as z_<name>.vcf.gz; a file tabix refuses gets the valid one's index
    cd "$1"
    for f in *.vcf; do bgzip -c "$f" > "z_${f%.vcf}.vcf.gz"; done
    for f in z_*.vcf.gz; do tabix -f -p vcf "$f" 2>/dev/null || echo "${f}" >> refused; done
    [ -f refused ] && while read -r f; do cp z_valid.vcf.gz.tbi "$f.tbi"; done < refused
    rm -f refused
}
python3 "$HERE/make_vcfs.py" "$WORK/p/germline-truth.vcf.gz" "$WORK/vcf"
python3 "$HERE/make_vcfs.py" "$WORK/p/g2.g.vcf" "$WORK/gvcf"
(index_all "$WORK/vcf")
(index_all "$WORK/gvcf")

cd "$WORK/vcf"
bgzip -c valid.vcf > bgz_valid.vcf.gz && tabix -p vcf bgz_valid.vcf.gz
gzip -c valid.vcf > gzip_plain.vcf.gz
python3 - <<'PY'
d = open('bgz_valid.vcf.gz', 'rb').read()
b = bytearray(d)
for i in range(40, 60): b[i] ^= 0xff
open('bgz_damaged.vcf.gz', 'wb').write(b)
open('bgz_truncated.vcf.gz', 'wb').write(d[:len(d) // 2])
open('bgz_no_eof.vcf.gz', 'wb').write(d[:-28])
open('bgz_garbage.vcf.gz', 'wb').write(b'\x1f\x8b' + bytes(range(256)) * 4)
PY
for n in damaged truncated no_eof; do cp bgz_valid.vcf.gz.tbi bgz_$n.vcf.gz.tbi; done
cp bgz_valid.vcf.gz bgz_foreign_tbi.vcf.gz && cp z_huge_line_count.vcf.gz.tbi bgz_foreign_tbi.vcf.gz.tbi
cp bgz_valid.vcf.gz bgz_stale_tbi.vcf.gz && cp bgz_valid.vcf.gz.tbi bgz_stale_tbi.vcf.gz.tbi
touch -d '2 hours ago' bgz_stale_tbi.vcf.gz.tbi
cp bgz_valid.vcf.gz bgz_trunc_tbi.vcf.gz && head -c 30 bgz_valid.vcf.gz.tbi > bgz_trunc_tbi.vcf.gz.tbi
cp bgz_valid.vcf.gz bgz_garbage_tbi.vcf.gz && head -c 300 /dev/urandom > bgz_garbage_tbi.vcf.gz.tbi
cp bgz_valid.vcf.gz bgz_csi.vcf.gz && tabix -C -p vcf bgz_csi.vcf.gz
cp bgz_valid.vcf.gz bgz_no_index.vcf.gz
cp valid.vcf idx_garbage.vcf && head -c 500 /dev/urandom > idx_garbage.vcf.idx
cp valid.vcf idx_foreign.vcf && cp ../p/g2.g.vcf.idx idx_foreign.vcf.idx
python3 "$HERE/make_tables.py" "$WORK"
