#!/usr/bin/env bash
# Compiler and linker launcher of run.sh: runs the command under
# /usr/bin/time and appends "user system wall output first-object" to the
# log named first (the first object file names a link step's folder).
log=$1
shift
out=
first=-
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  [ "$first" = "-" ] && [ "$prev" != "-o" ] && [[ "$arg" == *.o ]] && first=$arg
  prev=$arg
done
exec /usr/bin/time -a -o "$log" -f "%U %S %e $out $first" "$@"
