#!/usr/bin/env bash
# The germline workflow (workflow/Snakefile, two samples: normal and pon1 of
# the simulation kit's large set, 5 Mb in five contigs) on a single-node
# Slurm started here on 127.0.0.1 (munged, slurmctld, slurmd from Debian's
# munge and slurm-wlm), through profiles/slurm at 4 jobs of 2 threads, next
# to the same steps as one-process driver runs at 8 threads: wall seconds of
# each, and the outputs of both compared (BAM records, QualCal tables, VCF,
# gVCF and joint VCF records without their command-line lines).
# Hand-run, never in CI. It needs root (slurmd starts the jobs; munged reads
# /etc/munge/munge.key) and the packages munge and slurm-wlm
# (apt-get install munge slurm-wlm); it writes its Slurm configuration, state
# and logs in a folder of its own (SLURM_CONF points there) and stops the
# daemons it started on exit. A munged already running is used as it is.
# Usage: bench/workflow/run.sh [build-dir] [set dir] [shard size]
#   defaults: build, <build-dir>/bench-data/sim-large (made with the kit's
#   large profile when missing), 500000 (ten shards a sample)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=${2:-$build/bench-data/sim-large}
shard=${3:-500000}
driver="$build/bin/driver"
[ -x "$driver" ] || { echo "build the driver first: cmake --build $build --target driver" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: slurmd starts the jobs and munged needs its key" >&2; exit 1; }
for tool in munged slurmctld slurmd sbatch scontrol snakemake samtools bcftools; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install munge slurm-wlm snakemake)" >&2; exit 1; }
done
if [ ! -e "$data/stamp" ]; then
  echo "making $data ..." >&2
  /usr/bin/python3 "$root/variant/test/support/sim/simulate.py" set --profile large --threads 6 "$data" >/dev/null
fi
data=$(cd "$data" && pwd)
out=$(mktemp -d)
pids=()
# The daemons this script started, each by its pid; slurmd may not end on
# TERM while it waits for the controller.
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  sleep 2
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$out"
}
trap stop EXIT
trap 'exit 130' INT TERM

# ---- the cluster: one node of 8 CPUs on 127.0.0.1 ----
slurm="$out/slurm"
host=$(hostname -s)
mkdir -p "$slurm/state" "$slurm/spool"
cat > "$slurm/slurm.conf" <<EOF
ClusterName=bench
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=16817
SlurmdPort=16818
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd.pid
SlurmctldLogFile=$slurm/slurmctld.log
SlurmdLogFile=$slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/builtin
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=600
NodeName=benchnode NodeAddr=127.0.0.1 CPUs=8 RealMemory=8000 State=UNKNOWN
PartitionName=bench Nodes=benchnode Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$slurm/slurm.conf"
if ! pgrep -x munged >/dev/null; then
  mkdir -p /run/munge
  chown munge: /run/munge
  runuser -u munge -- munged
  pids+=("$(cat /run/munge/munged.pid)")
fi
# Each daemon writes its pid file once it runs.
started() {
  for _ in $(seq 20); do [ -s "$1" ] && break; sleep 0.5; done
  [ -s "$1" ] || { echo "$2 did not start:" >&2; tail -n 20 "$slurm"/*.log >&2; exit 1; }
  pids+=("$(cat "$1")")
}
slurmctld -f "$SLURM_CONF"
started "$slurm/slurmctld.pid" slurmctld
slurmd -f "$SLURM_CONF" -N benchnode
started "$slurm/slurmd.pid" slurmd
for _ in $(seq 30); do
  sinfo -h -o %T 2>/dev/null | grep -q '^idle' && break
  sleep 1
done
sinfo -h -o %T | grep -q '^idle' || { echo "the Slurm node did not come up:" >&2; tail "$slurm"/*.log >&2; exit 1; }

# ---- the workflow on Slurm: 4 jobs of 2 threads ----
flow="$out/flow"
mkdir -p "$flow"
cat > "$flow/config.yaml" <<EOF
driver: $driver
reference: $data/ref.fa
known_sites: [$data/population.vcf.gz]
outdir: results
shard_size: $shard
threads: 2
mem_mb: 1800
samples: {normal: $data/normal.bam, pon1: $data/pon1.bam}
germline: [normal, pon1]
EOF
echo "load before: $(uptime)"
start=$(date +%s.%N)
(cd "$flow" && snakemake -s "$root/workflow/Snakefile" --configfile config.yaml --profile "$root/profiles/slurm" \
  --jobs 4 germline > snakemake.log 2>&1) || { tail -40 "$flow/snakemake.log" >&2; exit 1; }
slurmWall=$(echo "$(date +%s.%N) - $start" | bc -l)
jobs=$(grep -c '^Submitted job' "$flow/snakemake.log" || true)
# The driver's own wall seconds summed over the jobs (each log's "overall"
# line): the rest of the workflow's time is the engine's, per job.
inJobs=$(cat "$flow"/results/logs/*/*.log | awk '$1 == "overall:" { for (i = 2; i <= NF; ++i) if ($i == "real") s += $(i - 1) }
  END { printf "%.2f", s }')

# ---- the same steps, one process each, at 8 threads ----
one="$out/one"
mkdir -p "$one"
cd "$one"
d() { "$driver" -t 8 "$@" 2>> one.log; }
start=$(date +%s.%N)
for s in normal pon1; do
  d -r "$data/ref.fa" -i "$data/$s.bam" --algo LocusCollector --fun score_info "$s.score.txt.gz"
  d -r "$data/ref.fa" -i "$data/$s.bam" --algo Dedup --score_info "$s.score.txt.gz" --metrics "$s.metrics.txt" \
    "$s.bam"
  d -r "$data/ref.fa" -i "$s.bam" --algo QualCal -k "$data/population.vcf.gz" "$s.table"
  d -r "$data/ref.fa" -i "$s.bam" -q "$s.table" --algo Helicaro "$s.vcf.gz" --algo Helicaro --emit_mode gvcf \
    "$s.g.vcf.gz"
done
d -r "$data/ref.fa" --algo GVCFtyper joint.vcf.gz normal.g.vcf.gz pon1.g.vcf.gz
oneWall=$(echo "$(date +%s.%N) - $start" | bc -l)
echo "load after: $(uptime)"

# ---- the outputs of both ----
body() { bgzip -dc "$1" | grep -v '^##.*[Cc]ommand[Ll]ine\|^##.*cmdline'; }
same=0 differ=0
compare() {
  if cmp -s <("${@:3}" "$1") <("${@:3}" "$2"); then same=$((same + 1)); else differ=$((differ + 1)); echo "differ: $1 $2"; fi
}
r="$flow/results"
for s in normal pon1; do
  compare "$r/$s/dedup.bam" "$s.bam" samtools view
  compare "$r/$s/recal.table" "$s.table" cat
  compare "$r/$s/calls.vcf.gz" "$s.vcf.gz" body
  compare "$r/$s/calls.g.vcf.gz" "$s.g.vcf.gz" body
done
compare "$r/joint/joint.vcf.gz" joint.vcf.gz body
records=$(bcftools view -H joint.vcf.gz | wc -l)

printf '%-44s %9s\n' run wall_s
printf '%-44s %9.2f\n' "workflow on Slurm, 4 jobs x 2 threads ($jobs jobs)" "$slurmWall"
printf '%-44s %9.2f\n' "one-process runs at -t 8" "$oneWall"
printf '%-44s %9.2f\n' "  driver time summed over its jobs, / 4" "$(echo "$inJobs / 4" | bc -l)"
printf 'ratio workflow / one-process %.2f; shard size %s; %d joint records; outputs same %d, differ %d\n' \
  "$(echo "$slurmWall / $oneWall" | bc -l)" "$shard" "$records" "$same" "$differ"
[ "$differ" -eq 0 ]
