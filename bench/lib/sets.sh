# The kit's sets the benches share (sourced by the run.sh scripts).

# large_set DIR THREADS : makes the kit's large tumor-normal set in DIR unless
# a finished one is there (the kit writes its stamp last).
large_set() {
  local data=$1 threads=$2
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  [ -e "$data/stamp" ] && return 0
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large --threads "$threads" "$data" \
    >/dev/null
}

# tncnv_inputs DRIVER THREADS DATA CNV : the panel of a capture set DATA's
# normals and its tumor's tangent-normalised table and segments (pon.h5,
# t.seg, t.seg.tn.tsv) in CNV, made once by DRIVER.
tncnv_inputs() {
  local driver=$1 threads=$2 data=$3 cnv=$4 s
  [ -s "$cnv/t.seg" ] && return 0
  mkdir -p "$cnv.part"
  local normals=()
  for s in normal $(cd "$data" && ls pon*.bam | sed 's/\.bam$//' | sort); do normals+=(-i "$data/$s.bam"); done
  (cd "$cnv.part" &&
    "$driver" -t "$threads" -r "$data/ref.fa" "${normals[@]}" --algo CNV --target "$data/targets.named.bed" \
      --create_pon pon.h5 2>/dev/null &&
    "$driver" -t "$threads" -r "$data/ref.fa" -i "$data/tumor.bam" --algo CNV --pon pon.h5 t.seg 2>/dev/null)
  rm -rf "$cnv" && mv "$cnv.part" "$cnv"
}
