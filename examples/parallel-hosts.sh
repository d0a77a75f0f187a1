#!/usr/bin/env bash
# A photo library laddered on several machines by GNU parallel over ssh.
# Every host reaches the library and OUT at the same path (a shared mount,
# or the same path on one machine) and has vantrel-ladder on its PATH; ":"
# in the host list is this machine.
#
# Usage: parallel-hosts.sh LIBRARY OUT
#   HOSTS   --sshlogin list, "JOBS/HOST,..." (default 2/:, two shards at
#           once here), e.g. 1/:,1/alpha,1/beta
#   SHARDS  how many shares the library is split into (default 8)
# Run it again after a failure, a reboot or a kill: pictures done are
# skipped through the shards' manifests.
set -euo pipefail
library=${1:?usage: parallel-hosts.sh LIBRARY OUT}
out=${2:?usage: parallel-hosts.sh LIBRARY OUT}
shards=${SHARDS:-8}
mkdir -p "$out"
seq 0 $((shards - 1)) | parallel -q --sshlogin "${HOSTS:-2/:}" --workdir . \
  vantrel-ladder --recursive --quiet --shard {}/"$shards" --target-size 200K \
  --out "$out" --manifest "$out/manifest-{}.jsonl" "$library"
