#!/usr/bin/env bash
# Instructions per stage of DEzarizuzazo on the pair and Helicaro on the
# tumor alone over one stretch of the simulation kit's large tumor-normal
# set, at -t 1 under callgrind (exact counts, blind to the machine's load),
# for this build and, with BASE_DRIVER, for an earlier one: the run's total,
# the candidate loci or activity, the assembly with its k-mer graphs and its
# haplotype CIGARs (the incremental aligner's share apart), the pair HMM
# with its kernel and its read preparation, the realignment, and the rest
# (site genotyping, annotation, output, read input). Each figure is the
# inclusive count of the stage's function; the ratio new / base beside it.
# The records of both builds are compared (command-line line aside).
# Usage: [BASE_DRIVER=...] bench/dezarizuzazo/stages.sh [build-dir] [set-dir] [stretch]
#   (defaults: build, <build-dir>/bench-data/sim-large, chr1:1-300000; about
#   ten minutes per run at 300 kb, the runs of a build side by side)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=${2:-$build/bench-data/sim-large}
stretch=${3:-chr1:1-300000}
base=${BASE_DRIVER:-}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
[ -z "$base" ] || [ -x "$base" ] || { echo "BASE_DRIVER $base is not an executable" >&2; exit 1; }
[ -e "$data/stamp" ] || { echo "no set in $data: bench/dezarizuzazo/run.sh makes it" >&2; exit 1; }
for tool in valgrind callgrind_annotate bcftools; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

samples=(--tumor_sample tumor --normal_sample normal)
# profile LABEL EXE CALLER: the callgrind run of CALLER on the stretch.
profile() {
  local label=$1 exe=$2 caller=$3 args
  case $caller in
    dez) args=(-i "$data/tumor.bam" -i "$data/normal.bam" --algo DEzarizuzazo "${samples[@]}") ;;
    hel) args=(-i "$data/tumor.bam" --algo Helicaro) ;;
  esac
  valgrind --tool=callgrind --callgrind-out-file="$out/$label.$caller.cg" "$exe" -t 1 -r "$data/ref.fa" \
    --interval "$stretch" "${args[@]}" "$out/$label.$caller.vcf.gz" >"$out/$label.$caller.log" 2>&1 ||
    { echo "$label $caller failed:" >&2; tail -5 "$out/$label.$caller.log" >&2; exit 1; }
}
labels=(new)
[ -z "$base" ] || labels+=(base)
pids=()
for label in "${labels[@]}"; do
  exe=$driver
  [ "$label" = new ] || exe=$base
  for caller in dez hel; do profile "$label" "$exe" "$caller" & pids+=($!); done
done
for pid in "${pids[@]}"; do wait "$pid"; done

# stages FILE: "stage count" lines, the inclusive count of each stage's
# function (the largest entry of that name).
stages() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null | perl -ne '
    BEGIN {
      @stage = (
        ["loci/activity", qr/^(TumorNormalFrame::calcLoci|Redividuza::Engine::activity)$/],
        ["assembly", qr/^AssemblyTask::assemble$/],
        ["  k-mer graphs", qr/^(HCLocalAssembler::buildGraphsForKmerSizes|MultiKmerAssembler::assembleMultiKmer)$/],
        ["  haplotype CIGARs", qr/^computeHaplotypeCigars$/],
        ["    incremental", qr/^SMITHWATERMAN::affine::IncrementalAR::align$/],
        ["pair HMM", qr/^PairHMM::computeLikelihoods$/],
        ["  kernel", qr/^EngineHR\w*<float>::compute$/],
        ["  read preparation", qr/^HaploModel::prepareRead$/],
        ["realignment", qr/^realignReadChunk$/]);
    }
    if (/^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+PROGRAM TOTALS/) { ($t = $1) =~ tr/,//d; $count{total} = $t; next }
    next unless /^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+\S+?:(.*?)\(/;
    ($n, $fn) = ($1, $2);
    $n =~ tr/,//d;
    $fn =~ s/.* //;
    for $s (@stage) { $count{$s->[0]} = $n if $fn =~ $s->[1] && $n > ($count{$s->[0]} // 0) }
    END {
      $rest = $count{total};
      for $k ("loci/activity", "assembly", "pair HMM", "realignment") { $rest -= $count{$k} // 0 }
      print "total $count{total}\n";
      for $s (@stage) { printf "%s %d\n", $s->[0] =~ s/ /_/gr, $count{$s->[0]} // 0 }
      print "rest $rest\n";
    }'
}
body() { bcftools view --no-version "$1" | grep -v '^##BrevantoCommandLine' | md5sum | cut -c1-32; }
for caller in dez hel; do
  name=DEzarizuzazo
  [ "$caller" = dez ] || name="Helicaro (tumor)"
  echo "$name over $stretch, instructions at -t 1:"
  stages "$out/new.$caller.cg" >"$out/new.$caller.st"
  if [ -n "$base" ]; then
    stages "$out/base.$caller.cg" >"$out/base.$caller.st"
    printf '  %-22s %16s %16s %7s\n' stage this base ratio
    paste -d' ' "$out/new.$caller.st" "$out/base.$caller.st" | while read -r stage a _ b; do
      printf '  %-22s %16d %16d %7s\n' "${stage//_/ }" "$a" "$b" \
        "$([ "$b" -gt 0 ] && echo "scale=3; $a / $b" | bc || echo -)"
    done
    same=DIFFERENT
    [ "$(body "$out/new.$caller.vcf.gz")" = "$(body "$out/base.$caller.vcf.gz")" ] && same=same
    echo "  records against the base build: $same"
  else
    while read -r stage a; do printf '  %-22s %16d\n' "${stage//_/ }" "$a"; done <"$out/new.$caller.st"
  fi
done
