#!/usr/bin/python3
"""Wake-ups of the shell's UI process while its window is hidden, next to the bare
WebKitGTK window hidden the same way.

RUNS shells and RUNS bare windows are started (each under its own Xvfb and session
bus, all showing the quiet page, which has no timers or requests of its own), their
windows are closed as a window manager closes them (the shell hides its main window;
the bare window hides itself the same way), and after a few seconds every thread of
each UI process is read twice, SECONDS apart:
  /proc/<pid>/task/<tid>/schedstat, third field: timeslices run (each wake-up of the
      thread gives at least one);
  /proc/<pid>/task/<tid>/status: voluntary + nonvoluntary context switches.
Rates are per second, summed over threads of the same name, and the median over the
RUNS instances of each program is printed; a thread started inside the window counts
from zero. The instances run side by side: a count of wake-ups does not depend on
what the other processes on the machine do, unlike a time.

Usage: VELMORIN_BUILD_DIR=build bench/idle/run_idle_bench.py [RUNS] [SECONDS]"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import benchkit  # noqa: E402

SETTLE_SECONDS = 5.0


def threads(pid):
    """{tid: (comm, timeslices, context switches)} of one process."""
    out = {}
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            name = (task / "comm").read_text().strip()
            slices = int((task / "schedstat").read_text().split()[2])
            switches = 0
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
            out[int(task.name)] = (name, slices, switches)
        except (OSError, ValueError, IndexError):
            continue
    return out


def rates(before, after, seconds):
    """{comm: (timeslices/s, switches/s, threads)} between two readings."""
    out = {}
    for tid, (name, slices, switches) in after.items():
        _, slices0, switches0 = before.get(tid, (name, 0, 0))
        s, c, n = out.get(name, (0.0, 0.0, 0))
        out[name] = (s + (slices - slices0) / seconds, c + (switches - switches0) / seconds, n + 1)
    return out


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else benchkit.runs_from_env(5)
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    benchkit.setup()
    server = benchkit.PageServer(page="quiet", control=False)
    programs = []
    try:
        for _ in range(runs):
            for kind in ("shell", "bare"):
                program = benchkit.Program(kind)
                programs.append(program)
                started = program.start()
                server.wait_load(started, 120, program.alive)
        time.sleep(SETTLE_SECONDS)
        for program in programs:
            program.close_main_window()
        time.sleep(SETTLE_SECONDS)
        before = {id(p): threads(p.proc.pid) for p in programs}
        trees_before = {id(p): {pid: threads(pid) for pid in p.tree()} for p in programs}
        start = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - start
        after = {id(p): threads(p.proc.pid) for p in programs}
        trees_after = {id(p): {pid: threads(pid) for pid in p.tree()} for p in programs}
        for program in programs:
            if not program.alive():
                raise RuntimeError(f"{program.kind} ended while hidden:\n{program.output()}")
    finally:
        for program in programs:
            program.close()
        server.stop()

    per_kind = {"shell": [], "bare": []}
    tree_totals = {"shell": [], "bare": []}
    for program in programs:
        per_kind[program.kind].append(rates(before[id(program)], after[id(program)], elapsed))
        total = 0.0
        for pid, reading in trees_after[id(program)].items():
            total += sum(s for s, _, _ in
                         rates(trees_before[id(program)].get(pid, {}), reading, elapsed).values())
        tree_totals[program.kind].append(total)

    print(f"\nIdle with the window hidden: wake-ups per second of the UI process over "
          f"{elapsed:.0f} s, median of {runs} instances each")
    totals = {}
    for kind in ("shell", "bare"):
        names = sorted({n for r in per_kind[kind] for n in r})
        rows = []
        for name in names:
            slices = benchkit.median([r.get(name, (0, 0, 0))[0] for r in per_kind[kind]])
            switches = benchkit.median([r.get(name, (0, 0, 0))[1] for r in per_kind[kind]])
            count = max(r.get(name, (0, 0, 0))[2] for r in per_kind[kind])
            rows.append([name, count, f"{slices:.2f}", f"{switches:.2f}"])
        total_slices = benchkit.median([sum(v[0] for v in r.values()) for r in per_kind[kind]])
        total_switches = benchkit.median([sum(v[1] for v in r.values()) for r in per_kind[kind]])
        totals[kind] = (total_slices, total_switches)
        rows.sort(key=lambda row: -float(row[2]))
        rows.append(["(total)", sum(r[1] for r in rows), f"{total_slices:.2f}",
                     f"{total_switches:.2f}"])
        print(f"\n{kind} UI process")
        print(benchkit.table(rows, ["thread", "threads", "timeslices/s", "ctx switches/s"]))
        print(f"  whole tree (web and network processes too): "
              f"{benchkit.median(tree_totals[kind]):.2f} timeslices/s")
    bare_slices = max(totals["bare"][0], 0.01)
    bare_switches = max(totals["bare"][1], 0.01)
    print(f"\n  ratio shell / bare, UI process timeslices/s: {totals['shell'][0] / bare_slices:.2f}x"
          f"   context switches/s: {totals['shell'][1] / bare_switches:.2f}x")
    print(f"  ratio shell / bare, whole tree timeslices/s: "
          f"{benchkit.median(tree_totals['shell']) / max(benchkit.median(tree_totals['bare']), 0.01):.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
