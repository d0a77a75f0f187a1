#!/usr/bin/env bash
# A photo library laddered by a Slurm job array: one share for each task.
# --array=0-15 numbers the tasks from 0, as --shard wants them; with
# --array=1-16 give --shard "$((SLURM_ARRAY_TASK_ID - 1))/16".
#SBATCH --job-name=vantrel-ladder
#SBATCH --array=0-15%8
#SBATCH --cpus-per-task=4
#SBATCH --requeue
#
# Usage: sbatch slurm-array.sh LIBRARY OUT   (both on a shared file system)
# A task requeued or run again resumes from its manifest.
set -euo pipefail
library=${1:?usage: sbatch slurm-array.sh LIBRARY OUT}
out=${2:?usage: sbatch slurm-array.sh LIBRARY OUT}
mkdir -p "$out"
vantrel-ladder --recursive --quiet --threads "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --target-size 200K \
  --out "$out" --manifest "$out/manifest-$SLURM_ARRAY_TASK_ID.jsonl" "$library"
