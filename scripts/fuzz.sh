#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded from fuzz/corpus/<name>/.
set -euo pipefail
build="${1:-build-fuzz}"
seconds="${2:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"; name="${name#fuzz_}"
  work="$(mktemp -d)"
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "fuzz $name for ${seconds}s"
  # A failing input is kept beside the target: $build/crash-<name>-<hash>.
  if ! "$target" -max_total_time="$seconds" -max_len=300000 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/crash-$name-" -print_final_stats=1 "$work" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work.log" | tail -n 2 || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
