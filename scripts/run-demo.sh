#!/usr/bin/env bash
# Sets up, builds, starts the local stand-in of the Glimmerton service and opens the
# app's command layer (tovan-bridge) on it, so the whole connection and chat flow can
# be tried without an account. Type one JSON call per line; Ctrl-D ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target glimmerton-tovan glimmerton-desktop tovan-bridge

PORT="${PORT:-8787}"
node tools/standin/server.mjs --port "$PORT" --demo > /tmp/glimmerton-standin.$$ 2>&1 &
standin=$!
trap 'kill $standin 2>/dev/null || true; rm -f /tmp/glimmerton-standin.$$' EXIT
for _ in $(seq 50); do grep -q '"port"' /tmp/glimmerton-standin.$$ 2>/dev/null && break; sleep 0.1; done
ORIGIN="http://127.0.0.1:$PORT"

cat <<MSG

Stand-in service: $ORIGIN (dashboard and approval pages: $ORIGIN/settings/desktop)
Credentials are kept in memory for this session only (--vault=memory).
Try, one line at a time:

  {"id":1,"cmd":"begin_login","args":{"base":"$ORIGIN","dashboard":"$ORIGIN"}}
  (open the printed approval page in a browser and press Approve, then:)
  {"id":2,"cmd":"poll_login","args":{}}
  {"id":3,"cmd":"games","args":{}}
  {"id":4,"cmd":"hosted_chat","args":{"requestId":"demo-request-0001","gameId":"star-harbor","conversationId":null,"question":"How did retention change last week?","events":{"\$channel":true}}}
  {"id":5,"cmd":"clear_pending","args":{"requestId":"demo-request-0001"}}
  {"id":6,"cmd":"save_connection","args":{"connection":{"base":"$ORIGIN","dashboard":"$ORIGIN","mode":"byok","token":"","providerKey":"demo-provider-key","mcpKey":"gl_mcp_demo","model":"demo-model"}}}
  {"id":7,"cmd":"byok_chat","args":{"question":"Which game has the most players?","history":[],"events":{"\$channel":true}}}
  {"id":8,"cmd":"check_updates","args":{}}

MSG
./build/tovan-bridge --vault=memory --website="$ORIGIN" --provider="$ORIGIN"
