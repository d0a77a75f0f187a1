#!/usr/bin/env bash
# One tree of pictures laddered three ways in one hyperfine run:
#   one vantrel-ladder process on every thread (the baseline)
#   two shares (--shard 0/2 and 1/2) of one thread each, run at once
#   the baseline with --manifest (a fresh one each run)
# and the resume of a finished run (every picture in the manifest, so all
# are passed over). Prints pictures per second and each against the
# baseline, and the manifest's cost per picture: written as the pictures
# end, and read back by a resumed run.
#
# Usage: bench/ladder/shards.sh
# BUILD: the build folder holding bin/vantrel-ladder (default build-bench);
# RUNS: timed runs per command (default 5); PICTURES (default 48) of
# SIZE (default 1024x768), generated once.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-bench}
runs=${RUNS:-5}
count=${PICTURES:-48}
size=${SIZE:-1024x768}
ladder=$build/bin/vantrel-ladder
[ -x "$ladder" ] || { echo "no $ladder: build the target vantrel-ladder (cmake --preset bench)" >&2; exit 1; }
for tool in hyperfine convert python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Photo-like pictures in nested folders, each different.
for i in $(seq 1 "$count"); do
  dir=$work/tree/$((i % 4))/$((i % 3))
  mkdir -p "$dir"
  convert -seed "$i" -size "$size" plasma:fractal -blur 0x1 -quality 92 "$dir/p$i.jpg"
done

args="--recursive --quiet --force --out '$work/out' '$work/tree'"
one="'$ladder' $args"
two="'$ladder' --shard 0/2 --threads 1 $args & '$ladder' --shard 1/2 --threads 1 $args; wait"
manifest="'$ladder' --manifest '$work/m.jsonl' $args"
eval "$manifest" >/dev/null  # a finished manifest for the resume
cp "$work/m.jsonl" "$work/done.jsonl"
resume="'$ladder' --manifest '$work/done.jsonl' $args"

echo "$count pictures of $size, $(nproc) cores"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" --prepare "rm -f '$work/m.jsonl'" \
  -n "one process, every thread" "$one >/dev/null" \
  -n "two shares of one thread, at once" "sh -c \"$two\" >/dev/null" \
  -n "one process, --manifest" "$manifest >/dev/null" \
  -n "resume: all in the manifest" "$resume >/dev/null"

python3 - "$work/times.json" "$count" "$(wc -c <"$work/done.jsonl")" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
count, manifest_bytes = int(sys.argv[2]), int(sys.argv[3])
base = results["one process, every thread"]
cpu = lambda r: r["user"] + r["system"]
print("\npictures per second, and against one process on every thread (higher is faster);")
print("CPU time a picture (user + system, which holds up better when other work shares the cores):")
for name, r in results.items():
    if name.startswith("resume"):
        continue
    print(f"  {name:36s} {count / r['mean']:7.2f}/s  x{base['mean'] / r['mean']:.3f}"
          f"   CPU {cpu(r) / count * 1e3:7.2f} ms  x{cpu(base) / cpu(r):.3f}")
m = results["one process, --manifest"]
resume = results["resume: all in the manifest"]
print(f"manifest: {manifest_bytes / count:.0f} bytes a picture; writing it: CPU {(cpu(m) - cpu(base)) / count * 1e3:+.3f} ms"
      f" a picture ({(cpu(m) / cpu(base) - 1) * 100:+.2f} %, noise when near 0); a resume passing over every"
      f" picture: {resume['mean'] / count * 1e3:.3f} ms, CPU {cpu(resume) / count * 1e3:.3f} ms a picture"
      f" ({cpu(resume) / cpu(base) * 100:.2f} % of laddering it)")
print(f"load average after the run: {open('/proc/loadavg').read().split()[0]} (other work on the machine skews the times)")
PY
