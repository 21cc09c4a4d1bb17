#!/usr/bin/python3
"""Start-up time and memory of the shell next to a bare WebKitGTK window and Chromium.

For each program, in turn and interleaved (shell, bare, chromium, shell, ...):
  start    from just before the spawn to the arrival at the bench server of the
           beacon that the page sends at its load event (CLOCK_MONOTONIC both);
  memory   3 s later, PSS summed over every process of the program's tree (the
           web, network and GPU processes, Chromium's zygotes and helpers) from
           /proc/<pid>/smaps_rollup.
Every program loads http://127.0.0.1:5173/ (the demo's messenger page with the bench
script in its head) under its own Xvfb and session bus, with fresh HOME and XDG
folders and, for Chromium, a fresh profile. One unmeasured run of each comes first.

Usage: VELMORIN_BUILD_DIR=build bench/startup/run_startup_bench.py [RUNS]
Chromium is skipped (and its ratios not printed) when it is not installed."""

import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import benchkit  # noqa: E402

SETTLE_SECONDS = 3.0


def one_run(server, kind):
    program = benchkit.Program(kind)
    try:
        started = program.start()
        arrived, _ = server.wait_load(started, timeout=90, alive=program.alive)
        time.sleep(SETTLE_SECONDS)
        tree = program.tree_memory_kib()
        root = program.proc.pid
        if not program.alive():
            raise RuntimeError(f"{kind} ended after its page loaded")
        # The UI process by its role, the others by name.
        roles = {}
        for pid, (name, pss, anon) in tree.items():
            role = "UI process" if pid == root else name
            old = roles.get(role, (0, 0))
            roles[role] = (old[0] + pss, old[1] + anon)
        return arrived - started, roles
    except Exception:
        sys.stderr.write(f"--- {kind} output ---\n{program.output()}\n")
        raise
    finally:
        program.close()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else benchkit.runs_from_env(5)
    kinds = ["shell", "bare"]
    if os.environ.get("BENCH_NO_CHROMIUM") == "1":
        print("startup: Chromium left out (BENCH_NO_CHROMIUM=1)")
    elif benchkit.chromium_binary():
        kinds.append("chromium")
    else:
        print("startup: chromium is not installed; its column is left out")
    benchkit.setup()
    server = benchkit.PageServer(page="demo", control=False)
    times = {k: [] for k in kinds}
    memory = {k: [] for k in kinds}
    private = {k: [] for k in kinds}
    roles = {k: {} for k in kinds}
    try:
        for kind in kinds:  # warm-up: libraries and the page in the page cache
            one_run(server, kind)
        for run in range(runs):
            for kind in kinds:
                seconds, tree = one_run(server, kind)
                times[kind].append(seconds * 1000.0)
                memory[kind].append(sum(pss for pss, _ in tree.values()))
                private[kind].append(sum(anon for _, anon in tree.values()))
                for role, value in tree.items():
                    roles[kind].setdefault(role, []).append(value)
                print(f"  run {run + 1} {kind:8s} start {seconds * 1000:7.1f} ms   "
                      f"PSS {benchkit.mib(memory[kind][-1]):7.1f} MiB   "
                      f"anonymous {benchkit.mib(private[kind][-1]):7.1f} MiB", flush=True)
    finally:
        server.stop()

    print(f"\nStart-up and memory, median of {runs} runs each "
          "(start: spawn to the page's load event; PSS: whole tree, 3 s after)")
    rows = []
    for kind in kinds:
        rows.append([kind, f"{benchkit.median(times[kind]):.0f} ms",
                     f"{min(times[kind]):.0f}-{max(times[kind]):.0f}",
                     f"{benchkit.mib(benchkit.median(memory[kind])):.1f} MiB",
                     f"{benchkit.mib(min(memory[kind])):.1f}-"
                     f"{benchkit.mib(max(memory[kind])):.1f}",
                     f"{benchkit.mib(benchkit.median(private[kind])):.1f} MiB"])
    print(benchkit.table(rows, ["program", "start", "range ms", "PSS", "range MiB", "anonymous"]))

    print("\nWhere the memory is (median PSS / anonymous by process, MiB):")
    for kind in kinds:
        parts = []
        for role, values in sorted(roles[kind].items(),
                                   key=lambda item: -benchkit.median([v[0] for v in item[1]])):
            values = values + [(0, 0)] * (runs - len(values))
            parts.append(f"{role} {benchkit.mib(benchkit.median([v[0] for v in values])):.1f} / "
                         f"{benchkit.mib(benchkit.median([v[1] for v in values])):.1f}")
        print(f"  {kind:8s} " + ", ".join(parts))

    shell_t, bare_t = benchkit.median(times["shell"]), benchkit.median(times["bare"])
    shell_m, bare_m = benchkit.median(memory["shell"]), benchkit.median(memory["bare"])
    print("\nRatios and targets")
    ok = True
    r = shell_t / bare_t
    ok &= r <= 1.05
    print(f"  start  shell / bare WebKitGTK  {r:5.2f}x   target <= 1.05x  {benchkit.verdict(r <= 1.05)}")
    if "chromium" in kinds:
        c = shell_t / benchkit.median(times["chromium"])
        ok &= c <= 0.5
        print(f"  start  shell / chromium        {c:5.2f}x   target <= 0.50x  "
              f"{benchkit.verdict(c <= 0.5)}")
        print(f"  memory shell / chromium        "
              f"{shell_m / benchkit.median(memory['chromium']):5.2f}x")
    extra = benchkit.mib(shell_m - bare_m)
    ok &= extra <= 5.0
    print(f"  memory shell / bare WebKitGTK  {shell_m / bare_m:5.2f}x   shell - bare = "
          f"{extra:+.1f} MiB   target <= +5 MiB  {benchkit.verdict(extra <= 5.0)}")
    shell_u, bare_u = benchkit.median(private["shell"]), benchkit.median(private["bare"])
    print(f"  anonymous memory shell / bare  {shell_u / bare_u:5.2f}x   shell - bare = "
          f"{benchkit.mib(shell_u - bare_u):+.1f} MiB (not moved by other programs' mappings)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
