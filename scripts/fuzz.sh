#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them over the seed corpora the build
# makes, sharing TOTAL seconds (default 120) among them, so that a new target
# takes a share of the time instead of adding to it. Fails on any crash, leak
# or hang.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-120}
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
shopt -s nullglob
fuzzers=()
for f in build-fuzz/bin/fuzz_*; do [ -x "$f" ] && fuzzers+=("$f"); done
((${#fuzzers[@]})) || { echo "no fuzz targets built" >&2; exit 1; }
seconds=$(( total / ${#fuzzers[@]} ))
((seconds >= 10)) || seconds=10
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=build-fuzz/seeds/$name
  [ -d "$seeds" ] || seeds=
  # Inputs that once failed are read first, every run.
  regressions=qzgfx/fuzz/regressions/$name
  [ -d "$regressions" ] || regressions=
  artifacts=build-fuzz/artifacts/$name
  mkdir -p "$artifacts"
  echo "== $name for ${seconds}s"
  "$fuzzer" -artifact_prefix="$artifacts/" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$corpus" $seeds $regressions
done
