#!/usr/bin/env bash
# A photo library laddered by a Slurm job array: one share for each task,
# numbered from 0 as --shard wants them.
#
# Usage: sbatch slurm-array.sh LIBRARY OUT   (both on a shared file system)
#
# The number of shares is `shares` below, and only there: a task takes its
# share of that many whatever the array it runs in, so a task submitted on
# its own (sbatch --array=3 slurm-array.sh LIBRARY OUT) does exactly share 3,
# the pictures and manifest task 3 of the whole array had. Keep the array
# below at 0 to shares - 1.
#SBATCH --job-name=vantrel-ladder
#SBATCH --array=0-15%8
# Two threads and 1200 MB: what a small node gives, and room for a library
# of 24-megapixel photos at two threads (807 MiB at its peak;
# docs/many-machines.md has the measured table). Raise both together for
# more threads (--threads follows --cpus-per-task); a request larger than
# any node's pends for ever.
#SBATCH --cpus-per-task=2
#SBATCH --mem=1200M
# A task past its time is stopped (SIGTERM, then ends within a second) and
# resumes from its manifest when run again.
#SBATCH --time=12:00:00
# Requeued after a node fails or the task is preempted; a task that FAILED
# or hit its TIMEOUT is redone with `scontrol requeue JOBID_K` or
# `sbatch --array=K slurm-array.sh LIBRARY OUT` (docs/many-machines.md).
#SBATCH --requeue
#SBATCH --output=vantrel-ladder-%A_%a.out
set -euo pipefail
shares=16
# A wrong submission ends with 2, the ladder's code for a bad command line.
usage() { echo "slurm-array.sh: $*" >&2; exit 2; }
(($# == 2)) || usage "usage: sbatch slurm-array.sh LIBRARY OUT"
library=$1
out=$2
task=${SLURM_ARRAY_TASK_ID-}
[[ $task =~ ^[0-9]+$ ]] || usage "not a task of a Slurm job array (submit it with sbatch --array)"
((task < shares)) || usage "task $task is past the last share: keep --array within 0-$((shares - 1))"
mkdir -p "$out"
# exec: the task's exit code is the ladder's own, and Slurm's signals reach it.
exec vantrel-ladder --recursive --quiet --threads "${SLURM_CPUS_PER_TASK:-2}" \
  --shard "$task/$shares" --target-size 200K \
  --out "$out" --manifest "$out/manifest-$task.jsonl" "$library"
