#!/usr/bin/env bash
# A photo library laddered on several machines by GNU parallel over ssh.
# Every host reaches the library and OUT at the same path (a shared mount,
# or the same path on one machine) and has vantrel-ladder on its PATH; ":"
# in the host list is this machine.
#
# Usage: parallel-hosts.sh LIBRARY OUT
#   HOSTS    --sshlogin list, "JOBS/HOST,..." (default 2/:, two shards at
#            once here), e.g. 1/:,1/alpha,1/beta
#   SHARDS   how many shares the library is split into (default 8)
#   RETRIES  how many times a share is tried in all when a lost connection
#            or a signal ends it, on another host where there is one
#            (default 3)
# Run it again after a failure, a reboot or a kill: pictures done are
# skipped through the shards' manifests. OUT/parallel.log (GNU parallel's
# --joblog) has a line for each share: its host, and the ladder's exit code
# (1 some pictures failed, 2 the command line, 3 a target not met) or the
# signal that ended it.
set -euo pipefail
library=${1:?usage: parallel-hosts.sh LIBRARY OUT}
out=${2:?usage: parallel-hosts.sh LIBRARY OUT}
mkdir -p "$out"

# Another try mends a lost connection (ssh's 255), a manifest in use by a
# run not yet ended (4) or a ladder stopped by a signal (128 + N), not the
# ladder's own verdicts (1, 2, 3): the same pictures fail the same way, so
# a retry would only do them again for the same answer. So a share keeps its
# verdict in a folder of this run's on OUT, and a retry of it ends at once
# with that verdict, which stays in the joblog.
verdicts=$out/.verdicts-$(date +%s)-$$
mkdir "$verdicts"
export VT_LIBRARY=$library VT_OUT=$out VT_SHARDS=${SHARDS:-8} VT_VERDICTS=$verdicts
share='v="$VT_VERDICTS/{}"; if [ -f "$v" ]; then exit "$(cat "$v")"; fi
vantrel-ladder --recursive --quiet --shard {}/"$VT_SHARDS" --target-size 200K \
  --out "$VT_OUT" --manifest "$VT_OUT/manifest-{}.jsonl" "$VT_LIBRARY"
s=$?; case $s in 1|2|3) echo $s >"$v" ;; esac; exit $s'

# parallel lets its running shares finish on SIGHUP; a killed recipe should
# stop them, here and on the other hosts, so every stop signal is passed on
# as SIGINT, on which parallel ends its jobs by --termseq (a TERM stops the
# ladder within a second and it removes its unfinished files; KILL after 2).
seq 0 $((VT_SHARDS - 1)) | parallel --sshlogin "${HOSTS:-2/:}" --workdir . \
  --env VT_LIBRARY,VT_OUT,VT_SHARDS,VT_VERDICTS \
  --joblog "$out/parallel.log" --retries "${RETRIES:-3}" --termseq TERM,2000,KILL,25 \
  "$share" &
parallel=$!
trap 'kill -INT "$parallel" 2>/dev/null' INT TERM HUP
trap 'rm -rf "$verdicts"' EXIT
status=0
wait "$parallel" || status=$?
# A trapped signal ends the first wait early; this one lasts until parallel
# has ended its jobs.
if kill -0 "$parallel" 2>/dev/null; then wait "$parallel" || status=$?; fi
exit "$status"
