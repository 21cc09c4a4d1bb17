#!/usr/bin/python3
"""Round trips of the shell's invoke bridge next to a bare script-message round trip.

The page (the demo's messenger page) times, with performance.now(), each of 2,000
sequential calls after 200 unmeasured ones:
  shell  await window.__velmorin.invoke("ping", {nonce})   scripts/bridge.js, the web
         extension's user message to the view, the dispatcher on the UI thread, the
         reply message back;
  bare   await window.webkit.messageHandlers.bench.postMessage({nonce}) in the bare
         WebKitGTK window (bench/bare_webview.cpp): WebKit's own script message with
         a reply, answered "pong:<nonce>" on the UI thread, with nothing else.
Both programs stay up for the whole run, each under its own Xvfb and session bus, and
their rounds alternate; p50 and p99 are taken per round and the medians of the rounds
are printed with the shell's ratio to the bare round trip.

Usage: VELMORIN_BUILD_DIR=build bench/bridge/run_bridge_bench.py [ROUNDS] [CALLS]"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import benchkit  # noqa: E402

WARM_UP = 200

LOOP = """
const call = %(call)s;
for (let i = 0; i < %(warm)d; i++) await call("w" + i);
const times = [];
for (let i = 0; i < %(calls)d; i++) {
  const nonce = "n" + i;
  const start = performance.now();
  const answer = await call(nonce);
  times.push(performance.now() - start);
  if (answer !== "pong:" + nonce) throw new Error("wrong answer " + answer);
}
return times;
"""

CALLS = {
    "shell": "(nonce) => window.__velmorin.invoke('ping', {nonce})",
    "bare": "(nonce) => window.webkit.messageHandlers.bench.postMessage({nonce})",
}

# The smallest step performance.now() takes in this engine, in ms.
RESOLUTION = """
let smallest = Infinity, last = performance.now();
for (let i = 0; i < 200000; i++) {
  const now = performance.now();
  if (now > last) { smallest = Math.min(smallest, now - last); last = now; }
}
return smallest;
"""


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else benchkit.runs_from_env(5)
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    benchkit.setup()
    server = benchkit.PageServer(page="demo", control=True, isolated=True)
    programs, pages = {}, {}
    try:
        for kind in ("shell", "bare"):
            programs[kind] = benchkit.Program(kind)
            started = programs[kind].start()
            _, report = server.wait_load(started, 90, programs[kind].alive)
            pages[kind] = report["page"]
            if kind == "shell" and report.get("bridge") != "object":
                raise SystemExit("bridge: the shell's page has no window.__velmorin")
            if kind == "bare" and not report.get("handler"):
                raise SystemExit("bridge: the bare window's page has no bench message handler")
        resolution = server.run(pages["shell"], RESOLUTION)
        print(f"  performance.now() step in the page: {resolution * 1000:.0f} us", flush=True)
        results = {k: {"p50": [], "p99": [], "mean": []} for k in programs}
        for r in range(rounds):
            for kind in ("shell", "bare"):
                code = LOOP % {"call": CALLS[kind], "warm": WARM_UP, "calls": calls}
                times = [t * 1000.0 for t in server.run(pages[kind], code, timeout=300)]
                results[kind]["p50"].append(benchkit.percentile(times, 0.50))
                results[kind]["p99"].append(benchkit.percentile(times, 0.99))
                results[kind]["mean"].append(sum(times) / len(times))
                print(f"  round {r + 1} {kind:5s} p50 {results[kind]['p50'][-1]:7.1f} us  "
                      f"p99 {results[kind]['p99'][-1]:7.1f} us  mean "
                      f"{results[kind]['mean'][-1]:7.1f} us", flush=True)
    finally:
        for program in programs.values():
            program.close()
        server.stop()

    print(f"\nBridge round trips from the page, {calls} calls after {WARM_UP} unmeasured, "
          f"median of {rounds} rounds (performance.now() step here: {resolution * 1000:.0f} us)")
    rows = []
    for kind, label in (("shell", "shell ping (window.__velmorin.invoke)"),
                        ("bare", "bare script message with reply")):
        rows.append([label] + [f"{benchkit.median(results[kind][s]):.1f} us"
                               for s in ("p50", "p99", "mean")])
    print(benchkit.table(rows, ["road", "p50", "p99", "mean"]))
    for stat in ("p50", "p99", "mean"):
        ratio = benchkit.median(results["shell"][stat]) / benchkit.median(results["bare"][stat])
        print(f"  ratio shell ping / bare script message, {stat}: {ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
