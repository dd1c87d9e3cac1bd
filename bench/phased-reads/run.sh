#!/usr/bin/env bash
# PhasedReadFilter against samtools on the kit's large phasing set (two
# contigs of phased hets, 2x150 reads at 30x): `driver -t N -r ref.fa -i
# sim.bam --read_filter PhasedReadFilter,... --algo ReadWriter out.bam` in
# select mode (phase_select=1) and in tag mode (phase_select=tag:HP) against
# `samtools view -b -@N` of the same BAM, all at compression level 6, with
# `samtools phase -b` (one thread, it has no threads option) timed beside.
# Each command runs `runs` times, interleaved; the lines show the medians of
# wall time, CPU (user + system) and peak memory and the time ratio against
# samtools view -b (targets: select 1.2, tag 1.3), then the share of the
# selected reads from haplotype 1 and of the HP tags that match the read's
# haplotype of origin (its name's f1-/f2- prefix).
# Usage: bench/phased-reads/run.sh [build-dir] [contig length] [threads] [runs]
# (defaults: build, 5000000, 8, 3). The set is made once in
# <build-dir>/bench-data/phasing-<length> (about 10 minutes at 8 threads).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
length=${2:-5000000}
threads=${3:-8}
runs=${4:-3}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
command -v samtools >/dev/null || { echo "samtools is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }

set_dir="$build/bench-data/phasing-$length"
/usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile phasing --set "length=$length" \
  --threads "$threads" "$set_dir" >&2
input="$set_dir/sim.bam"
vcf="$set_dir/truth_ps.vcf.gz"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$(dirname "$0")/../lib/timing.sh"

filter="PhasedReadFilter,phased_vcf=$vcf"
sw=() sc=() sm=() tw=() tc=() tm=() pw=() pc=() pm=() hw=() hc=() hm=()
for _ in $(seq "$runs"); do
  rm -f "$out"/*.bam "$out"/*.bai
  timed select "$driver" -t "$threads" -r "$set_dir/ref.fa" -i "$input" --temp_dir "$out" \
    --read_filter "$filter,phase_select=1" --algo ReadWriter --bam_compression 6 "$out/hp1.bam"
  sw+=("$secs"); sc+=("$cpu"); sm+=("$mem")
  timed tag "$driver" -t "$threads" -r "$set_dir/ref.fa" -i "$input" --temp_dir "$out" \
    --read_filter "$filter,phase_select=tag:HP" --algo ReadWriter --bam_compression 6 "$out/tag.bam"
  tw+=("$secs"); tc+=("$cpu"); tm+=("$mem")
  timed peer samtools view -b -@ "$threads" --output-fmt-option level=6 -o "$out/peer.bam" "$input"
  pw+=("$secs"); pc+=("$cpu"); pm+=("$mem")
  timed phase samtools phase -b "$out/sp" "$input"
  hw+=("$secs"); hc+=("$cpu"); hm+=("$mem")
done

row() {  # NAME WALLS CPUS MEMS (space-separated) TARGET
  local w c m
  w=$(median $2); c=$(median $3); m=$(median $4)
  local peer ratio
  peer=$(median "${pw[@]}")
  ratio=$(echo "$w / $peer" | bc -l)
  if [ -n "$5" ]; then
    printf "%-22s %7.2f s (cpu %7.2f) %6s MB   ratio %.2f (target %s: %s)\n" "$1" "$w" "$c" "$m" "$ratio" "$5" \
      "$(echo "$ratio <= $5" | bc -l | sed 's/1/met/; s/0/missed/')"
  else
    printf "%-22s %7.2f s (cpu %7.2f) %6s MB   ratio %.2f\n" "$1" "$w" "$c" "$m" "$ratio"
  fi
}

echo "input: $input ($(samtools view -c "$input") records, $(du -h "$input" | cut -f1)), threads $threads, runs $runs"
row "select (phase_select=1)" "${sw[*]}" "${sc[*]}" "${sm[*]}" 1.2
row "tag (tag:HP)" "${tw[*]}" "${tc[*]}" "${tm[*]}" 1.3
row "samtools view -b" "${pw[*]}" "${pc[*]}" "${pm[*]}" ""
row "samtools phase -b" "${hw[*]}" "${hc[*]}" "${hm[*]}" ""
samtools view "$out/hp1.bam" | awk '{ n++; if (substr($1, 1, 3) == "f1-") h++ } END { printf "selected: %d reads, %.4f from haplotype 1\n", n, h / n }'
samtools view "$out/tag.bam" | awk '{ for (i = 12; i <= NF; i++) if (substr($i, 1, 5) == "HP:i:") { n++; if (substr($i, 6) == substr($1, 2, 1)) h++ } }
  END { printf "tagged: %d reads, %.4f of the HP values match the origin\n", n, h / n }'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
