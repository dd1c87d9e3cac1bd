#!/bin/sh
# checked_run.sh LOG_DIR COMMAND [ARG...]: the command of one CTest case of a
# sanitizer build. Every sanitizer runtime of the case's processes (the test
# and each driver or tool it starts) writes into LOG_DIR (log_path, one file
# per process) instead of a standard error the test may read or drop; a file
# that holds a report fails the case, and is printed. A file with only the
# runtime's notes (LeakSanitizer's list of the suppressions it used when
# every leak was suppressed) is no report.
dir=$1
shift
rm -rf "$dir" && mkdir -p "$dir" || exit 1
for variable in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
  eval "given=\${$variable-}"
  name=$(echo "$variable" | sed 's/_OPTIONS$//' | tr 'A-Z' 'a-z')
  export "$variable=${given:+$given:}log_path=$dir/$name"
done
"$@"
status=$?
report='ERROR: [A-Za-z]*Sanitizer|WARNING: ThreadSanitizer|runtime error:|SUMMARY: [A-Za-z]*Sanitizer'
found=
for file in "$dir"/*; do
  [ -f "$file" ] && grep -Eq "$report" "$file" || continue
  echo "==== sanitizer report $file" >&2
  cat "$file" >&2
  found=1
done
if [ -n "$found" ]; then
  echo "checked_run.sh: sanitizer reports above (exit status $status)" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
