#!/bin/sh
# The SV caller's mapper for tests and benches: the reference comes last on
# the command line, bwa wants the reads after its index.
exec bwa mem -v 0 -K 10000000 -t 2 "$1" -
