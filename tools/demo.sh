#!/usr/bin/env bash
# Runs the shell against the stand-in messenger: starts demo/server.py on the development
# address, runs BUILD_DIR/velmorin in the foreground and stops the server when it exits.
# Builds nothing; `make demo` builds first.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: tools/demo.sh BUILD_DIR" >&2
  exit 2
fi

build_dir=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
host=127.0.0.1
port=5173
shell_bin="$build_dir/velmorin"
server_log="$build_dir/demo-server.log"

if [ ! -x "$shell_bin" ]; then
  echo "demo: $shell_bin not found; build it first (make demo)" >&2
  exit 1
fi
if [ ! -x "$python" ]; then
  echo "demo: $python is needed for the stand-in server" >&2
  exit 1
fi

# True when a stand-in server answers on the port. Python rather than curl, which the
# machine may not have.
server_healthy() {
  "$python" - "$host" "$port" <<'EOF' 2>/dev/null
import sys, urllib.request
try:
    with urllib.request.urlopen("http://%s:%s/health" % (sys.argv[1], sys.argv[2]),
                                timeout=1) as r:
        sys.exit(0 if r.status == 200 and r.read().strip() == b"ok" else 1)
except Exception:
    sys.exit(1)
EOF
}

server_pid=""
shell_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
virtual_display=0
# The shell runs as a background child so a signal to this script is handled at once
# rather than after the window closes. Under xvfb-run only the shell is stopped, so that
# xvfb-run still ends its X server and removes its files itself.
stop_shell() {
  if [ -z "$shell_pid" ] || ! kill -0 "$shell_pid" 2>/dev/null; then
    shell_pid=""
    return 0
  fi
  local signal
  for signal in TERM KILL; do
    if [ "$virtual_display" -eq 1 ]; then
      pkill "-$signal" -P "$shell_pid" -x "$(basename "$shell_bin")" 2>/dev/null || true
    else
      kill "-$signal" "$shell_pid" 2>/dev/null || true
    fi
    for _ in $(seq 1 50); do
      kill -0 "$shell_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$shell_pid" 2>/dev/null || break
  done
  wait "$shell_pid" 2>/dev/null || true
  shell_pid=""
}
trap stop_server EXIT
trap 'stop_shell; exit 130' INT
trap 'stop_shell; exit 143' TERM

if server_healthy; then
  echo "demo: reusing the stand-in server already running on http://$host:$port/"
else
  server_args=(--host "$host" --port "$port")
  # A folder with latest.json lets the demo offer an update. Without one of the user's
  # (DEMO_RELEASE_DIR), a signed demo release 1.0.99 is made for this build's key.
  release_dir=${DEMO_RELEASE_DIR:-}
  if [ -z "$release_dir" ]; then
    release_dir="$build_dir/demo-release"
    if ! bash "$root/tools/make-demo-release.sh" "$build_dir" "$release_dir"; then
      echo "demo: no demo release; the shell will find no update" >&2
      release_dir=""
    fi
  fi
  if [ -n "$release_dir" ]; then
    server_args+=(--release-dir "$release_dir")
  fi
  "$python" "$root/demo/server.py" "${server_args[@]}" >"$server_log" 2>&1 &
  server_pid=$!
  ready=0
  for _ in $(seq 1 50); do
    if server_healthy; then
      ready=1
      break
    fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  if [ "$ready" -ne 1 ]; then
    echo "demo: the stand-in server did not start on http://$host:$port/:" >&2
    sed 's/^/  /' "$server_log" >&2 || true
    exit 1
  fi
  echo "demo: stand-in server on http://$host:$port/ (log: $server_log)"
fi

# The first background update check comes after 15 s instead of a minute (development
# builds only), so the relaunch prompt for the demo release shows up soon. "Relaunch" hands
# the verified .deb to the desktop's default handler for Debian packages, which on a desktop
# is the software installer; the shell then exits. "Later" keeps it running.
export VELMORIN_TEST_UPDATE_DELAY_MS="${VELMORIN_TEST_UPDATE_DELAY_MS:-15000}"

run=("$shell_bin")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "demo: no display and no xvfb-run; install xvfb or run from a desktop session" >&2
    exit 1
  fi
  echo "demo: no display found; the window is on a virtual display (xvfb-run)"
  run=(xvfb-run -a "$shell_bin")
  virtual_display=1
fi

"${run[@]}" &
shell_pid=$!
status=0
wait "$shell_pid" || status=$?
shell_pid=""
exit "$status"
