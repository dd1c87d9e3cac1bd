#!/usr/bin/env bash
# ReadWriter against samtools: the same coordinate-sorted BAM copied by
# `driver -t N -i in.bam --algo ReadWriter out.bam` and by
# `samtools view -b -@N -o o.bam in.bam`, at N threads and at one thread.
# Both write at compression level 6 (our --bam_compression 6, samtools
# level=6; the size ratio shows the two deflate alike); ReadWriter also
# writes the .bai. Each of the four commands runs `runs` times, ours and
# samtools interleaved; the lines show the medians of wall time, CPU
# (user + system) and peak memory, the time ratio (ours / samtools, below 1
# is faster) against its target, and the size ratio. Then the N-thread
# output is checked against the one-thread output: the same header apart
# from the command line of our @PG line, and the same bytes after it.
# Usage: bench/readwriter/run.sh [build-dir] [input.bam] [threads] [runs]
# Without input.bam a synthetic BAM of 3,000,000 reads is made once in
# <build-dir>/bench-data (needs awk and samtools).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
input=${2:-}
threads=${3:-8}
runs=${4:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

if [ -z "$input" ]; then
  data="$build/bench-data"
  input="$data/synthetic.bam"
  if [ ! -s "$input" ]; then
    mkdir -p "$data"
    echo "making $input (3,000,000 reads) ..." >&2
    awk 'BEGIN {
      srand(7); n = 3000000;
      # Bases and qualities are cut from long random texts at random offsets.
      for (j = 0; j < 200000; j++) { big = big substr("ACGT", int(rand() * 4) + 1, 1); q = q substr("#+5?I", int(rand() * 5) + 1, 1) }
      printf "@HD\tVN:1.6\tSO:unsorted\n";
      for (c = 1; c <= 3; c++) printf "@SQ\tSN:chr%d\tLN:50000000\n", c;
      printf "@RG\tID:rg1\tSM:s1\n";
      for (i = 0; i < n; i++) {
        seq = substr(big, int(rand() * 199800) + 1, 100); qual = substr(q, int(rand() * 199800) + 1, 100);
        if (i % 500 == 0) { printf "u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n", i, seq, qual; continue }
        printf "r%d\t%d\tchr%d\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\tNM:i:%d\n", i, (rand() < 0.5 ? 0 : 16),
          1 + int(rand() * 3), 1 + int(rand() * 49999000), seq, qual, int(rand() * 3)
      }
    }' | samtools sort -@4 -m 1G -O bam -o "$input.tmp" - || { echo "making the input failed" >&2; rm -f "$input.tmp"; exit 1; }
    mv "$input.tmp" "$input"
    samtools index "$input"
  fi
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

. "$(dirname "$0")/../lib/timing.sh"

# compare T TARGET : runs both commands at T threads, prints the medians.
compare() {
  local t=$1 target=$2
  local ours="$out/t$t/out.bam" peer="$out/peer$t.bam"
  mkdir -p "$out/t$t"
  local ow=() oc=() om=() pw=() pc=() pm=()
  local peer_threads=()
  [ "$t" -gt 1 ] && peer_threads=(-@ "$t")
  for _ in $(seq "$runs"); do
    # Both write new files: replacing the last run's output would time the
    # file system's flush of the file it replaces (samtools' runs paid it).
    rm -f "$ours" "$ours.bai" "$peer"
    timed "ours$t" "$driver" -t "$t" -i "$input" --temp_dir "$out" --algo ReadWriter --bam_compression 6 "$ours"
    ow+=("$secs"); oc+=("$cpu"); om+=("$mem")
    timed "peer$t" samtools view -b "${peer_threads[@]}" --output-fmt-option level=6 -o "$peer" "$input"
    pw+=("$secs"); pc+=("$cpu"); pm+=("$mem")
  done
  local w1 c1 m1 w2 c2 m2
  w1=$(median "${ow[@]}"); c1=$(median "${oc[@]}"); m1=$(median "${om[@]}")
  w2=$(median "${pw[@]}"); c2=$(median "${pc[@]}"); m2=$(median "${pm[@]}")
  local ratio
  ratio=$(echo "$w1 / $w2" | bc -l)
  printf "threads %-2s ReadWriter %6.2f s (cpu %6.2f) %5s MB   samtools view -b %6.2f s (cpu %6.2f) %5s MB   time ratio %.2f (target %s: %s)   size ratio %.4f\n" \
    "$t" "$w1" "$c1" "$m1" "$w2" "$c2" "$m2" "$ratio" "$target" \
    "$(echo "$ratio <= $target" | bc -l | sed 's/1/met/; s/0/missed/')" \
    "$(echo "$(stat -c %s "$ours") / $(stat -c %s "$peer")" | bc -l)"
  [ "$(samtools view -c "$ours")" = "$(samtools view -c "$peer")" ] || { echo "record counts differ at $t threads" >&2; exit 1; }
  rm -f "$peer"
}

echo "input: $input ($(du -h "$input" | cut -f1)), threads $threads, runs $runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
compare "$threads" 0.6
compare 1 0.95
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The header is written in blocks of its own: past it the files must match
# byte for byte; the header itself may differ only in our @PG command line.
python3 - "$out/t$threads/out.bam" "$out/t1/out.bam" "$threads" <<'PY'
import re, struct, sys, zlib

# (header text without our @PG command line, binary target list, the bytes
# after the header's blocks)
def split(path):
    data = open(path, "rb").read()
    at, plain = 0, b""
    while at < len(data):
        size = struct.unpack_from("<H", data, at + 16)[0] + 1
        plain += zlib.decompress(data[at + 18:at + size - 8], -15)
        at += size
        if len(plain) < 12:
            continue
        length = struct.unpack_from("<i", plain, 4)[0]
        if len(plain) < 12 + length:
            continue
        count, end = struct.unpack_from("<i", plain, 8 + length)[0], 12 + length
        for _ in range(count):
            if end + 4 > len(plain):
                break
            end += 4 + struct.unpack_from("<i", plain, end)[0] + 4
        else:
            if end > len(plain):
                continue
            if end != len(plain):
                sys.exit("%s: records start inside the header's last block" % path)
            text = plain[8:8 + length].decode("latin-1")
            text = re.sub(r"(@PG\tID:brevanto-ReadWriter[^\n]*?)\tCL:[^\t\n]*", r"\1", text)
            return text, plain[8 + length:end], data[at:]
    sys.exit("%s: no complete header" % path)

many, one = split(sys.argv[1]), split(sys.argv[2])
if many[:2] != one[:2]:
    sys.exit("the %s-thread and one-thread headers differ beyond the command line" % sys.argv[3])
if many[2] != one[2]:
    sys.exit("the %s-thread and one-thread outputs differ after the header" % sys.argv[3])
print("the %s-thread output is identical to the one-thread output (header apart from the command line, then %d bytes)"
      % (sys.argv[3], len(many[2])))
PY
