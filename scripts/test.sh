#!/usr/bin/env bash
# Sets up, builds and runs every test: the Release build that ships, the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, and a bounded libFuzzer run per target.
# Our own builds treat warnings as errors (GLIMMERTON_WERROR; off by default for packagers).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"

echo "== build and test (Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGLIMMERTON_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGLIMMERTON_WERROR=ON -DGLIMMERTON_SANITIZE=ON \
  -DGLIMMERTON_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

echo "== fuzz the readers of outside input (${FUZZ_SECONDS}s each)"
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERTON_WERROR=ON -DGLIMMERTON_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$JOBS"
bash scripts/fuzz.sh build-fuzz "$FUZZ_SECONDS"

echo "== front end"
(cd frontend && npm run check && npm run build && npm run test:unit && npm run test:browser)
