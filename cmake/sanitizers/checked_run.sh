#!/bin/sh
# checked_run.sh LOG_DIR COMMAND [ARG...]: the command of one CTest case of a
# sanitizer build. Every sanitizer runtime of the case's processes (the test
# and each driver or tool it starts) writes its reports into LOG_DIR
# (log_path, one file per process) instead of a standard error the test may
# read or drop; a report fails the case, and is printed.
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
reports=$(ls -A "$dir")
if [ -n "$reports" ]; then
  for report in $reports; do
    echo "==== sanitizer report $dir/$report" >&2
    cat "$dir/$report" >&2
  done
  echo "checked_run.sh: sanitizer reports above (exit status $status)" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
