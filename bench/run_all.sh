#!/usr/bin/env bash
# Every benchmark in turn, as `make bench` runs them (the programs built already):
# the core micro-benchmarks and the badge overlay next to their peers, notify_show to
# Notify, minisign next to `minisign -V`, the bridge round trip, start-up and memory
# next to a bare WebKitGTK window and Chromium, the load run and the idle wake-ups.
#
# Usage: bench/run_all.sh BUILD_DIR
#   BENCH_QUICK=1   leave out the long ones (idle, load, Chromium start-up) and the
#                   notify_show bench; the rest runs with the minimum of 5 runs
#   BENCH_RUNS=N    runs for each page-level benchmark (5 when not given)
#
# Port 5173 of 127.0.0.1 is the shell's application address. When this user may make
# a network namespace (root), the page-level benchmarks run in one of their own, so a
# demo or a test run elsewhere on the machine neither clashes nor interferes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run_all.sh BUILD_DIR}" && pwd)"
python=/usr/bin/python3
# No __pycache__ folders in the source tree.
export PYTHONDONTWRITEBYTECODE=1
quick="${BENCH_QUICK:-0}"
status=0

section() { printf '\n=== %s ===\n' "$1"; }

# Chromium is the start-up peer; install it when it is missing, as install-deps does.
if [ "$quick" != 1 ] && ! command -v chromium >/dev/null 2>&1; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "bench: installing chromium (the start-up peer)"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends chromium \
        || echo "bench: chromium could not be installed; its column is left out"
fi

section "core: argument reading and title parsing (peers: nlohmann get, sscanf)"
"$python" "$here/gbench_ratios.py" --peer ArgRead=JsonGet --peer "BM_Title/=BM_TitleScanf/" \
    -- "$build/bench/velmorin_core_bench" --benchmark_min_time=0.2 || status=1

section "badge overlay (peer: cairo drawing the same strokes)"
"$python" "$here/gbench_ratios.py" --peer DrawBadge=CairoBadge \
    -- "$build/bench/velmorin_badge_bench" --benchmark_min_time=0.2 || status=1

if [ "$quick" != 1 ]; then
    section "notify_show to Notify (peer: one raw GDBus Notify)"
    "$python" "$here/gbench_ratios.py" --peer ServiceShow=RawNotify --peer DispatchShow=RawNotify \
        --time real --counter notify_p50_us --counter notify_p99_us \
        -- bash "$here/run_notify_bench.sh" "$build/bench/velmorin_notify_bench" \
        || status=1
fi

section "minisign verification of 100 MiB (peer: minisign -V)"
bash "$here/run_minisign_bench.sh" "$build/bench/velmorin_minisign_bench" 7 || status=1

# The page-level benchmarks, in a network namespace of their own when possible.
pages=(bridge startup)
if [ "$quick" != 1 ]; then pages+=(load idle); fi
run_pages() {
    local name
    for name in "${pages[@]}"; do
        section "$name"
        VELMORIN_BUILD_DIR="$build" "$python" "$here/$name/run_${name}_bench.py" || status=1
    done
    return "$status"
}
export -f run_pages section
export here build python status
if [ "$quick" = 1 ]; then export BENCH_NO_CHROMIUM=1; fi
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    unshare -n bash -c 'ip link set lo up && pages=('"${pages[*]}"') && run_pages' || status=1
else
    run_pages || status=1
fi
exit "$status"
