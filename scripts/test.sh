#!/usr/bin/env bash
# Sets up, builds and runs every test: the Release test build with the unit, component and
# window (e2e) tests, the Release build that ships, the same suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, a bounded libFuzzer run per target, and the front end's own
# tests. Our own builds treat warnings as errors (GLIMMERTON_WERROR; off for packagers).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"

# The test build: Release, with automation compiled in for the window tests, and the
# service, website and model-provider origins on the local stand-in's fixed test port.
STANDIN="http://127.0.0.1:47800"
echo "== build and test (Release, with the window tests)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGLIMMERTON_WERROR=ON -DGLIMMERTON_WEBDRIVER=ON \
  -DGLIMMERTON_WEBSITE_ORIGIN="$STANDIN" -DGLIMMERTON_API_ORIGIN="$STANDIN" \
  -DGLIMMERTON_DASHBOARD_ORIGIN="$STANDIN" -DGLIMMERTON_PROVIDER_ORIGIN="$STANDIN" >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== the Release build that ships (production origins, no automation, the packager's flags)"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DGLIMMERTON_TESTS=OFF -DGLIMMERTON_BENCH=OFF >/dev/null
cmake --build build-release -j "$JOBS" --target glimmerton-tovan glimmerton-desktop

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
