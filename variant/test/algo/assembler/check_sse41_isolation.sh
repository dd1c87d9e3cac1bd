#!/usr/bin/env bash
# Checks that SSE4.1 and SSSE3 instructions of a binary sit only in the
# Smith-Waterman SSE4.1 kernels (the fill and the incremental aligner's row)
# and the CRC kernel beside them, so the binary runs on SSE2-only processors.
# Usage: check_sse41_isolation.sh <binary>
set -euo pipefail
binary=$1
found=$(objdump -d --no-show-raw-insn -C "$binary" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; next }
  $0 ~ /\t(palignr|pshufb|pabs[bwd]|phadd|phsub|psign|pmaddubsw|pmulhrsw|pblendw|pblendvb|blendps|blendpd|blendvp|pextr[bdq]|pinsr[bdq]|pmaxsd|pminsd|pmaxu[wd]|pminu[wd]|pmaxsb|pminsb|ptest|pmovsx|pmovzx|pmulld|pmuldq|pcmpeqq|packusdw|phminposuw|dpp[sd]|round[ps][sd]|mpsadbw|movntdqa|insertps|extractps)\t?/ { print fn }
' | sort -u)
# readdata's folded CRC is the other kernel picked at run time by a CPU probe;
# the library's unity objects bring it into any program that reads data files.
stray=$(printf '%s\n' "$found" | grep -v 'fillSse41\|fillAlternateRowSse41\|laneUp\|SW_KERNEL\|fillBlocks\|fillDispatch\|crc32Folding\|^$' || true)
if [ -z "$found" ]; then
  echo "no SSE4.1 instructions at all in $binary" >&2
  exit 1
fi
if [ -n "$stray" ]; then
  echo "SSE4.1 instructions outside the kernel:" >&2
  printf '%s\n' "$stray" >&2
  exit 1
fi
echo "SSE4.1 instructions only in: $found"
