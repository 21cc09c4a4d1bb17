#!/usr/bin/python3
"""The shell under load from its page: 1,000 notify_show calls in one burst, then
10,000 pings, with the recording notification server on the shell's private bus.

Each run starts a fresh shell on the quiet page (no notifications or timers of its
own, so the rate window is the burst's alone) and, from the page:
  1. 200 sequential pings at rest (the peer of 2);
  2. 1,000 notify_show calls issued at once, and sequential pings for as long as any
     of them is unanswered: how long the UI thread keeps the page waiting;
  3. 10,000 pings, 100 in flight at a time.
Checks: the Notify calls the server received for the burst equal what the rate rule
allows (at most 20 accepted notify_show calls in any 10 s: exactly 20 for a burst
shorter than 10 s), every other call is refused with "too many notifications", and
the memory of the UI process 10 s after the load is back within MEMORY_SLACK_MIB of
its level before it (sampled every 100 ms: start, peak, after). PSS is printed as asked;
the check is made on the anonymous memory (heap, stacks, private mappings), which other
programs mapping the same libraries, such as a test run elsewhere, do not move.

Usage: VELMORIN_BUILD_DIR=build bench/load/run_load_bench.py [RUNS]"""

import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import benchkit  # noqa: E402

BURST = 1000
PINGS = 10000
RATE_LIMIT = 20
RATE_WINDOW_S = 10.0
MEMORY_SLACK_MIB = 2.0
AFTER_SECONDS = 10.0

LOAD = """
const invoke = window.__velmorin.invoke;
const rest = [];
for (let i = 0; i < 200; i++) {
  const s = performance.now();
  await invoke("ping", {nonce: "r" + i});
  rest.push(performance.now() - s);
}
const calls = [];
const burstStart = performance.now();
for (let i = 0; i < %(burst)d; i++) {
  calls.push(invoke("notify_show", {id: "load." + i, title: "Load " + i,
                                    body: "Burst message " + i, tag: "load", silent: true,
                                    message: null}).then(() => "shown", (e) => String(e)));
}
let settled = false;
const all = Promise.all(calls).then((r) => { settled = true; return r; });
const during = [];
while (!settled) {
  const s = performance.now();
  await invoke("ping", {nonce: "d"});
  during.push(performance.now() - s);
}
const outcomes = await all;
const burstMs = performance.now() - burstStart;
const counts = {};
for (const o of outcomes) counts[o] = (counts[o] || 0) + 1;
const pingStart = performance.now();
let wrong = 0;
for (let b = 0; b < %(pings)d / 100; b++) {
  const batch = [];
  for (let i = 0; i < 100; i++) {
    const nonce = "p" + (b * 100 + i);
    batch.push(invoke("ping", {nonce}).then((a) => { if (a !== "pong:" + nonce) wrong++; }));
  }
  await Promise.all(batch);
}
return {rest, during, burstMs, counts, pingMs: performance.now() - pingStart, wrong};
"""


class Sampler:
    """PSS and anonymous memory of one process every 100 ms, on a thread of its own."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            self.samples.append((time.monotonic(),) + benchkit.rollup_kib(self.pid))
            time.sleep(0.1)

    def level(self, since, until, which):
        values = [sample[which] for sample in self.samples
                  if since <= sample[0] <= until and sample[which]]
        return benchkit.median(values)

    def peak(self, since, which):
        return max(sample[which] for sample in self.samples if sample[0] >= since)

    def stop(self):
        self.stopping = True
        self.thread.join()


def one_run(server):
    program = benchkit.Program("shell", notifications=True)
    sampler = None
    try:
        started = program.start()
        _, report = server.wait_load(started, 120, program.alive)
        sampler = Sampler(program.proc.pid)
        time.sleep(3.0)
        before_from = time.monotonic() - 1.0
        load_start = time.monotonic()
        result = server.run(report["page"], LOAD % {"burst": BURST, "pings": PINGS}, timeout=600)
        load_end = time.monotonic()
        time.sleep(AFTER_SECONDS)
        after_end = time.monotonic()
        notifies = [r for r in program.notify.notifies() if r["summary"].startswith("Load ")]
        memory = [(sampler.level(before_from, load_start, which), sampler.peak(load_start, which),
                   sampler.level(after_end - 1.0, after_end, which)) for which in (1, 2)]
        if not program.alive():
            raise RuntimeError("the shell ended under load")
        return result, len(notifies), memory, load_end - load_start
    except Exception:
        sys.stderr.write(f"--- shell output ---\n{program.output()}\n")
        raise
    finally:
        if sampler:
            sampler.stop()
        program.close()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else benchkit.runs_from_env(5)
    benchkit.setup()
    server = benchkit.PageServer(page="quiet", control=True, isolated=True)
    rows, passes = [], []
    stats = {k: [] for k in ("rest_p50", "rest_p99", "during_p50", "during_max", "burst_ms",
                             "ping_rate", "start", "peak", "after", "ustart", "upeak",
                             "uafter")}
    try:
        for run in range(runs):
            result, notified, memory, _ = one_run(server)
            (start, peak, after), (ustart, upeak, uafter) = memory
            counts = result["counts"]
            shown = counts.get("shown", 0)
            refused = counts.get('"too many notifications"', 0) + counts.get(
                "too many notifications", 0)
            # What the rule allows for a burst of this length.
            allowed = min(BURST, RATE_LIMIT * (int(result["burstMs"] / 1000 // RATE_WINDOW_S) + 1))
            exact = result["burstMs"] < RATE_WINDOW_S * 1000
            ok_rule = (notified == shown and shown + refused == BURST and
                       (shown == RATE_LIMIT if exact else shown <= allowed))
            ok_memory = benchkit.mib(uafter - ustart) <= MEMORY_SLACK_MIB
            ok_pings = result["wrong"] == 0
            passes.append(ok_rule and ok_memory and ok_pings)
            stats["rest_p50"].append(benchkit.percentile(result["rest"], 0.5))
            stats["rest_p99"].append(benchkit.percentile(result["rest"], 0.99))
            stats["during_p50"].append(benchkit.percentile(result["during"], 0.5))
            stats["during_max"].append(max(result["during"]))
            stats["burst_ms"].append(result["burstMs"])
            stats["ping_rate"].append(PINGS / (result["pingMs"] / 1000.0))
            stats["start"].append(start)
            stats["peak"].append(peak)
            stats["after"].append(after)
            stats["ustart"].append(ustart)
            stats["upeak"].append(upeak)
            stats["uafter"].append(uafter)
            print(f"  run {run + 1}: burst {result['burstMs']:.0f} ms, shown {shown}, refused "
                  f"{refused}, other {BURST - shown - refused}, Notify received {notified} "
                  f"(rule allows {RATE_LIMIT if exact else allowed}) "
                  f"{'pass' if ok_rule else 'FAIL'}; pings during the burst "
                  f"{len(result['during'])}, max {max(result['during']):.1f} ms; "
                  f"10k pings {result['pingMs']:.0f} ms ({result['wrong']} wrong); PSS "
                  f"{benchkit.mib(start):.1f} / {benchkit.mib(peak):.1f} / "
                  f"{benchkit.mib(after):.1f} MiB, anonymous {benchkit.mib(ustart):.1f} / "
                  f"{benchkit.mib(upeak):.1f} / {benchkit.mib(uafter):.1f} MiB "
                  f"{'pass' if ok_memory else 'FAIL'}",
                  flush=True)
    finally:
        server.stop()

    med = {k: benchkit.median(v) for k, v in stats.items()}
    print(f"\nLoad from the page, median of {runs} runs")
    rows = [
        ["ping at rest, p50 / p99", f"{med['rest_p50']:.2f} / {med['rest_p99']:.2f} ms"],
        ["ping during the notify_show burst, p50 / max",
         f"{med['during_p50']:.2f} / {med['during_max']:.2f} ms"],
        ["ratio: ping during burst / at rest (p50)", f"{med['during_p50'] / med['rest_p50']:.2f}x"],
        ["burst of 1,000 notify_show, all answered in", f"{med['burst_ms']:.0f} ms"],
        ["10,000 pings (100 in flight)", f"{med['ping_rate']:.0f} calls/s"],
        ["UI process PSS start / peak / after 10 s",
         f"{benchkit.mib(med['start']):.1f} / {benchkit.mib(med['peak']):.1f} / "
         f"{benchkit.mib(med['after']):.1f} MiB"],
        ["UI process anonymous start / peak / after 10 s",
         f"{benchkit.mib(med['ustart']):.1f} / {benchkit.mib(med['upeak']):.1f} / "
         f"{benchkit.mib(med['uafter']):.1f} MiB"],
        ["ratio: PSS after / start", f"{med['after'] / med['start']:.3f}x"],
        ["ratio: anonymous after / start", f"{med['uafter'] / med['ustart']:.3f}x"],
    ]
    print(benchkit.table(rows, ["figure", "value"]))
    print(f"  rate rule and memory: {'pass' if all(passes) else 'FAIL'} "
          f"({sum(passes)} of {runs} runs pass)")
    return 0 if all(passes) else 1


if __name__ == "__main__":
    sys.exit(main())
