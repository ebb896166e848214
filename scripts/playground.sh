#!/usr/bin/env bash
# The rain in a browser: installs what the WebAssembly build needs (run as root), builds the
# playground page with emscripten into build/wasm/playground/, and serves that folder on
# 127.0.0.1 until stopped (Ctrl-C). The page is static: any web server can serve the folder.
# Usage: scripts/playground.sh [--port N]   (default 8020; 0 takes any free port)
set -euo pipefail
cd "$(dirname "$0")/.."

port=8020
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "playground: unknown argument '$1' (--port N)" >&2; exit 2 ;;
  esac
done
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -gt 65535 ]; then
  echo "playground: --port takes a number from 0 to 65535, not '$port'" >&2
  exit 2
fi

scripts/install-deps.sh wasm
export NODE_PATH=/usr/share/nodejs
mkdir -p build
log=build/playground-build.log
echo "== building the playground (log: $log)" >&2
if ! { cmake --preset wasm && cmake --build --preset wasm -j "$(nproc)" --target vextrel-playground; } \
  >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "playground: the build failed; the whole log is in $log" >&2
  exit 1
fi
echo "== serving build/wasm/playground/ (Ctrl-C stops)" >&2
exec python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[2])
handler.func.extensions_map[".wasm"] = "application/wasm"
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), handler)
print(f"playground: open http://127.0.0.1:{server.server_address[1]}/", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
' "$port" build/wasm/playground
