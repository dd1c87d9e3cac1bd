# Timing helpers shared by the bench scripts (sourced; the caller sets $out,
# a scratch directory).

# timed NAME COMMAND... : runs COMMAND with its standard output discarded;
# wall seconds into $secs, user + system seconds into $cpu, peak resident MB
# into $mem; standard error kept in $out/NAME.err. Exits on failure.
timed() {
  local name=$1; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -o "$out/$name.time" -f "%U %S %M" "$@" >/dev/null 2>"$out/$name.err" ||
    { echo "$name failed:" >&2; tail -5 "$out/$name.err" >&2; exit 1; }
  end=$(date +%s.%N)
  secs=$(echo "$end - $start" | bc -l)
  cpu=$(awk 'END { print $1 + $2 }' "$out/$name.time")
  mem=$(awk 'END { print int($3 / 1024) }' "$out/$name.time")
}

# median VALUE... : the median of the values.
median() { printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
