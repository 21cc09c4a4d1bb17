#!/usr/bin/env bash
# Runs the notify_show → Notify benchmark on a private session bus of its own,
# with the end-to-end suite's recording notification server on it. Nothing on
# the user's own session bus is touched.
#
# Usage: bench/run_notify_bench.sh BENCH_BINARY [Google Benchmark options]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:?usage: run_notify_bench.sh BENCH_BINARY [benchmark options]}"
shift
python=/usr/bin/python3  # Debian's, which has python3-dbus and python3-gi

work="$(mktemp -d "${TMPDIR:-/tmp}/velmorin-bench-XXXXXX")"
chmod 700 "$work"
bus_pid=""
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# No service directories: nothing is activated behind the benchmark's back.
cat > "$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

{ read -r address; read -r bus_pid; } < <(
    dbus-daemon --fork --config-file="$work/session.conf" --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS="$address"

record="$work/notifications.jsonl"
"$python" "$here/../tests/e2e/notify_server.py" "$record" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 150); do
    grep -qx ready "$work/server.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
    sleep 0.1
done
grep -qx ready "$work/server.out" || { echo "the notification server did not start" >&2; exit 1; }

VELMORIN_NOTIFY_RECORD="$record" "$binary" "$@"
