#!/usr/bin/env bash
# Sets up, builds the demo (its service, website and model-provider origins point at the
# local stand-in of the Glimmerton service on 127.0.0.1:$PORT) and opens the app's window on
# it, so the whole connection and chat flow can be tried without an account. The stand-in
# stops when the window closes. Without a display the window runs under a private Xvfb and
# a screenshot is saved; without a Secret Service a private, throw-away keyring is used.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

PORT="${PORT:-8787}"
ORIGIN="http://127.0.0.1:$PORT"
# A port another program holds is named now, not after the build.
PORT="$PORT" node scripts/demo.mjs --check-port
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DGLIMMERTON_TESTS=OFF -DGLIMMERTON_BENCH=OFF \
  -DGLIMMERTON_WEBSITE_ORIGIN="$ORIGIN" -DGLIMMERTON_API_ORIGIN="$ORIGIN" \
  -DGLIMMERTON_DASHBOARD_ORIGIN="$ORIGIN" -DGLIMMERTON_PROVIDER_ORIGIN="$ORIGIN" >/dev/null
cmake --build build-demo -j "$(nproc)" --target glimmerton-tovan glimmerton-desktop tovan-bridge
PORT="$PORT" node scripts/demo.mjs
