#!/usr/bin/env python3
"""Turns the results of script/bench into docs/performance.md and the plots' data.

Usage: report.py RESULTS_DIR DOCS_DIR. Reads machine.txt, micro.json (Google Benchmark),
lockspans.txt and lockspan.json, strace-*.txt/json, contention.jsonl (every quorin_contention
line of the run, both engines), clients.txt with client-*.keys, memory.txt, demo-run.md and
postgres.jsonl from RESULTS_DIR; writes the data files for bench/plots.gp into RESULTS_DIR and
performance.md, filled from bench/performance.md.in, into DOCS_DIR. Every ratio is of medians
unless its row says otherwise, and every verdict is computed here from the figures.
"""
import json
import math
import pathlib
import statistics
import sys

BENCH = pathlib.Path(__file__).resolve().parent

# The peers of the contention runs: the component with a busy wait of 0 (as before it had
# one), with the default busy wait, and the bare SQLite cycle in SQLite's busy handler.
PEERS = ("nowait", "wait", "bare")
# The kept cycles of bench/BareCycle.h, by their benchmark and engine names.
CYCLES = (("BM_WalFullCycle", "wal-full"), ("BM_WalCheckpointCycle", "wal-checkpoint"),
          ("BM_WalTruncateCycle", "wal-truncate"), ("BM_RollbackCycle", "rollback"))
# A difference of medians that counts as measurable (one run's repetitions move about 10%).
MEASURABLE = 0.05


def key_values(path):
    values = {}
    if path.exists():
        for line in path.read_text().splitlines():
            name, _, value = line.partition("=")
            values[name.strip()] = value.strip()
    return values


def json_lines(path):
    return [json.loads(l) for l in path.read_text().splitlines() if l.strip()] if path.exists() else []


COUNTERS = ("median_us", "from_lock_us", "cpu_share", "cpu_ms", "wait_us", "nowait_us", "ratio", "hold_wait_us",
            "hold_nowait_us", "hold_ratio")


def medians(micro):
    """Per benchmark: its aggregates over the repetitions (median, cv...) of the real time in
    µs, and of each counter under "counters" (median) and "counters_cv"."""
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    found = {}
    for run in micro["benchmarks"]:
        if run.get("run_type") != "aggregate":
            continue
        entry = found.setdefault(run["run_name"].split("/")[0], {})
        aggregate = run["aggregate_name"]
        entry[aggregate] = run["real_time"] * scale[run["time_unit"]]
        entry[aggregate + "_cpu"] = run["cpu_time"] * scale[run["time_unit"]]
        counters = {k: v for k, v in run.items() if k in COUNTERS}
        if aggregate == "median":
            entry["counters"] = counters
            entry["repetitions"] = run.get("repetitions")
        elif aggregate == "cv":
            entry["counters_cv"] = counters
    return found


def verdict(ok):
    return "met" if ok else "**missed**"


def fmt_us(value):
    return f"{value:,.0f} µs" if value >= 100 else f"{value:,.1f} µs"


def ms(value):
    if value >= 100:
        return f"{value:,.0f} ms"
    return f"{value:.1f} ms" if value >= 10 else f"{value:.2f} ms"


def count(value):
    return f"{value:,.0f}"


def listing(numbers):
    """1, 2 and 4"""
    numbers = [str(n) for n in numbers]
    return " and ".join(numbers) if len(numbers) < 3 else ", ".join(numbers[:-1]) + " and " + numbers[-1]


def syncs_per_request(results, engine):
    """Per request: fsync and fdatasync calls together, and ftruncate calls; None when not counted."""
    trace, run = results / f"strace-{engine}.txt", results / f"strace-{engine}.json"
    if not trace.exists() or not run.exists():
        return None
    calls = {}
    for line in trace.read_text().splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] in ("fsync", "fdatasync", "ftruncate"):
            calls[fields[-1]] = int(fields[3])
    requests = json.loads(run.read_text())["requests"] + 1  # and the warm-up
    return (calls.get("fsync", 0) + calls.get("fdatasync", 0)) / requests, calls.get("ftruncate", 0) / requests


def lock_spans(results):
    """The WAL write lock's spans (median µs of the whole and of its three parts, and the share
    with a sync inside), and the fsync and GetNewKey medians of the same pass; None when not
    measured."""
    spans_file, run_file = results / "lockspans.txt", results / "lockspan.json"
    if not spans_file.exists() or not run_file.exists():
        return None
    rows = [[int(v) for v in line.split()] for line in spans_file.read_text().splitlines() if line.strip()]
    if not rows:
        return None
    median = lambda values: sorted(values)[len(values) // 2] / 1e3
    run = medians(json.loads(run_file.read_text()))
    return dict(span=median([sum(r) for r in rows]), before=median([r[0] for r in rows]),
                sync=median([r[1] for r in rows]), after=median([r[2] for r in rows]),
                synced=sum(1 for r in rows if r[1]) / len(rows),
                fsync=run["BM_Fsync"]["counters"]["median_us"],
                request=run["BM_GetNewKey"]["counters"]["median_us"])


def peer_of(run):
    """nowait, wait (the default busy wait), waitN (a busy wait of N ms set for the run), or the
    engine's name."""
    if run["engine"] != "quorin":
        return run["engine"]
    if not run.get("busy_wait_set"):
        return "wait"
    return f"wait{run['busy_wait_ms']}" if run["busy_wait_ms"] else "nowait"


def load_of(run):
    if run.get("requests_each"):
        return "fixed"
    if run.get("interval_ms"):
        return "interval"
    return "paced" if run.get("demand") else "back"


def fairness(run):
    """The fewest blocks served to one process over the mean."""
    return run["fewest"] / run["mean"] if run["mean"] else 0.0


def delivered(run):
    """The keys handed out within the window over the keys demanded in it."""
    return run["keys_per_s"] * run["seconds"] / run["demanded_keys"] if run.get("demanded_keys") else 0.0


class Contention:
    """The window runs of quorin_contention on SQLite, by (load, peer, reserve, processes)."""

    def __init__(self, runs):
        self.by = {}
        for r in runs:
            if not r.get("server") and load_of(r) in ("back", "paced"):
                self.by[(load_of(r), peer_of(r), r["reserve"], r["processes"])] = r
        self.processes = sorted({k[3] for k in self.by})
        self.reserves = sorted({k[2] for k in self.by})
        self.busy_wait = next((r["busy_wait_ms"] for r in runs if peer_of(r) == "wait"), None)
        self.requests_alone = next((r["p50_ms"] for k, r in self.by.items() if k[1:] == ("wait", 1, 1)
                                    and k[0] == "back"), None)

    def get(self, load, peer, reserve, processes):
        return self.by.get((load, peer, reserve, processes))

    def write_data(self, results, demand):
        for load in ("back", "paced"):
            for peer in PEERS:
                for reserve in self.reserves:
                    name = f"contention-{peer}-{reserve}-{0 if load == 'back' else demand:g}.dat"
                    with open(results / name, "w") as out:
                        out.write("# processes keys_per_s p50_ms p99_ms slowest_p50_ms demanded_keys_per_s"
                                  " max_ms worst_p99_ms\n")
                        for n in self.processes:
                            r = self.get(load, peer, reserve, n)
                            if r:
                                out.write(f"{n} {r['keys_per_s']} {r['p50_ms']} {r['p99_ms']} {r['slowest_p50_ms']} "
                                          f"{n * demand if load == 'paced' else 0} {r['max_ms']} {r['worst_p99_ms']}\n")

    def table(self, load, names):
        lines = ["| processes | Reserve | peer | keys/s | median | p99 | max | slowest process: median, p99"
                 " | served per process: fewest–most (mean) | fewest / mean | gave up |",
                 "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        checked = True
        for reserve in self.reserves:
            for n in self.processes:
                for peer in PEERS:
                    r = self.get(load, peer, reserve, n)
                    if not r:
                        continue
                    checked = checked and r["last_key_ok"]
                    share = f" ({delivered(r) * 100:.0f}% of the demand)" if load == "paced" else ""
                    lines.append(
                        f"| {n} | {reserve} | {names[peer]} | {count(r['keys_per_s'])}{share} | {ms(r['p50_ms'])} | "
                        f"{ms(r['p99_ms'])} | {ms(r['max_ms'])} | {ms(r['slowest_p50_ms'])}, {ms(r['worst_p99_ms'])} | "
                        f"{count(r['fewest'])}–{count(r['most'])} ({count(r['mean'])}) | {fairness(r):.2f} | "
                        f"{r['gave_up']} of {count(r['requests'])} |")
        lines.append("")
        lines.append("The table's last key equalled the keys of every block handed out in every run above."
                     if checked else "**In at least one run above the table's last key did not equal the "
                     "keys of the blocks handed out.**")
        return "\n".join(lines)


def fixed_runs(runs):
    """The fixed-count runs (1 x 2400 with the default wait, 8 x 300 with either), by
    (peer, processes), each a list over the rounds."""
    found = {}
    for r in runs:
        if not r.get("server") and load_of(r) == "fixed":
            found.setdefault((peer_of(r), r["processes"]), []).append(r)
    return found


def interval_runs(runs):
    return {(peer_of(r), r["processes"]): r for r in runs if not r.get("server") and load_of(r) == "interval"}


def server_runs(runs):
    return {(load_of(r), peer_of(r), r["processes"]): r for r in runs if r.get("server")}


def clients(results):
    """The 8 clients' exit statuses and wall times (ms), and the keys they printed."""
    path = results / "clients.txt"
    if not path.exists():
        return None
    rows = [line.split() for line in path.read_text().splitlines() if line.strip()]
    statuses = [int(r[1]) for r in rows]
    times = [int(r[2]) / 1e3 for r in rows]
    keys = []
    for keys_file in sorted(results.glob("client-*.keys")):
        keys += [int(k) for k in keys_file.read_text().split()]
    return dict(statuses=statuses, times=times, keys=keys)


def postgres_values(results, runs, names, busy_wait):
    """The PostgreSQL section's figures, tables and computed sentences from postgres.jsonl and
    the server's contention runs; each says "not measured" where a program gave no line.
    Writes postgres-keys.dat. Returns the values and the section's targets."""
    lines = json_lines(results / "postgres.jsonl")
    server = next((l for l in lines if l["kind"] == "server"), {})
    request = next((l for l in lines if l["kind"] == "request"), None)
    held = {l["busy_wait_ms"]: l["gave_up_ms"] for l in lines if l["kind"] == "held"}
    keys = sorted((l for l in lines if l["kind"] == "keys_per_s"), key=lambda l: l["processes"])
    crossing = next((l for l in lines if l["kind"] == "crossing"), None)
    missing = "**Not measured: `quorin_pg_bench` did not run or failed (see the output of `script/bench`).**"
    values = dict(pg_version=server.get("server_version", "not measured"),
                  **{f"pg_{k}": server.get(k, "not measured")
                     for k in ("fsync", "synchronous_commit", "wal_sync_method")})
    targets = []

    if request:
        ours, bare, nextval = request["getnewkey_us"], request["bare_us"], request["nextval_us"]
        values.update(
            pg_requests=f"{request['requests']:,}", pg_ours=fmt_us(ours), pg_bare=fmt_us(bare),
            pg_nextval=fmt_us(nextval), pg_ours_bare=f"{ours / bare:.2f}",
            pg_request_table="\n".join([
                "| measure | median | ratio | target | |",
                "|---|---:|---:|---:|---|",
                f"| `GetNewKey`, `Reserve` 1 | {fmt_us(ours)} | | | |",
                f"| bare libpq cycle, five round trips | {fmt_us(bare)} | GetNewKey / bare = "
                f"**{ours / bare:.2f}** | ≤ 1.0 | {verdict(ours <= bare)} |",
                f"| `SELECT nextval(...)` | {fmt_us(nextval)} | nextval / bare = {nextval / bare:.2f} | | |"]))
        targets.append(("PostgreSQL: one request against the bare libpq cycle", "≤ 1.0 ×",
                        f"{ours / bare:.2f} ×", ours <= bare, "#one-request-on-a-free-key-table"))
    else:
        values.update(pg_requests="n/a", pg_ours="n/a", pg_bare="n/a", pg_nextval="n/a",
                      pg_ours_bare="n/a", pg_request_table=missing)

    default_wait = busy_wait if busy_wait is not None else 10
    waits = False
    if default_wait in held and 0 in held:
        waits = held[default_wait] >= 0.5 * default_wait
        values.update(
            pg_held=ms(held[default_wait]), pg_held_nowait=ms(held[0]),
            pg_wait_state=("waits for the busy wait before it reports the table busy" if waits else
                           "reports a held table busy at once, whatever the busy wait: the engine that was "
                           "built does not wait yet (its `LOCK` is still `NOWAIT`), so every PostgreSQL "
                           "figure below is of the engine without the wait"))
    else:
        values.update(pg_held="n/a", pg_held_nowait="n/a", pg_wait_state="was not measured")

    with open(results / "postgres-keys.dat", "w") as out:
        out.write("# processes nextval_keys_per_s reserve_1_keys_per_s reserve_100_keys_per_s\n")
        for k in keys:
            out.write(f"{k['processes']} {k['nextval']} {k['reserve_1']} {k['reserve_100']}\n")
    if keys:
        rows = ["| processes | `nextval`, keys/s | `GetNewKey` `Reserve` 1, keys/s | `GetNewKey` `Reserve` 100, keys/s"
                " | `Reserve` 100 / `nextval` |",
                "|---:|---:|---:|---:|---:|"]
        for k in keys:
            rows.append(f"| {k['processes']} | {count(k['nextval'])} | {count(k['reserve_1'])} | "
                        f"{count(k['reserve_100'])} | **{k['reserve_100'] / k['nextval']:.1f}** |")
        last = keys[-1]
        span = lambda field: f"{count(min(k[field] for k in keys))} to {count(max(k[field] for k in keys))}"
        crossing_text = "The crossing was not measured."
        if crossing:
            reckoned = 10 * crossing["nextval"] / (last["reserve_100"] / 100)
            crossing_text = (
                f"With {crossing['processes']} processes `Reserve` 100 handed out "
                f"**{last['reserve_100'] / last['nextval']:.1f} ×** `nextval`'s keys per second. A request costs "
                f"the same whatever its `Reserve`, so at the {count(last['reserve_100'] / 100)} requests per second "
                f"they made, ten times `nextval` ({count(10 * crossing['nextval'])} keys/s) takes a `Reserve` of "
                f"about {count(reckoned)}; a run with `Reserve` {count(crossing['reserve'])} then handed out "
                f"{count(crossing['keys_per_s'])} keys/s at {count(crossing['keys_per_s'] / crossing['reserve'])} "
                f"requests per second, **{crossing['keys_per_s'] / crossing['nextval']:.1f} ×** `nextval`'s "
                "keys per second of the earlier run (no target).")
        values["pg_keys_reading"] = (
            "A key request holds the table's exclusive lock until its commit is on disk. A request that finds "
            "it held waits in the server's queue for the lock, up to the busy wait, and only a request that "
            "waited that long in vain falls back to the component's retry schedule (200 ms before its first "
            "timed attempt, 100 to 599 ms before each later one)." if waits else
            "A key request holds the table's exclusive lock until its commit is on disk, and, without a wait of "
            "the engine's own, a request that finds the table held waits out the component's retry schedule, "
            "200 ms before its first timed attempt and 100 to 599 ms before each later one, while the holder "
            "goes on at once with its next request: about one process is served at a time, at the rate of one "
            "durable commit after another, whatever the number of processes.")
        values.update(pg_seconds=f"{keys[0]['seconds']:g}", pg_keys_table="\n".join(rows),
                      pg_plot="![Keys per second on a PostgreSQL server](perf-postgresql.png)",
                      pg_r1_range=span("reserve_1"), pg_r100_range=span("reserve_100"),
                      pg_n_max=last["processes"], pg_crossing=crossing_text)
    else:
        values.update(pg_seconds="?", pg_keys_table=missing, pg_plot="", pg_r1_range="n/a", pg_keys_reading="",
                      pg_r100_range="n/a", pg_n_max="n/a", pg_crossing="")

    # The server's contention runs.
    server = server_runs(runs)
    loads = (("back", "back to back"), ("paced", "paced"))
    rows = ["| load | processes | peer | keys/s | median | p99 | max | slowest process: median, p99"
            " | served per process: fewest–most (mean) | fewest / mean | gave up |",
            "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for load, label in loads:
        for n in sorted({k[2] for k in server if k[0] == load}):
            for peer in ("nowait", "wait"):
                r = server.get((load, peer, n))
                if not r:
                    continue
                shown = label if load == "back" else f"{r['demand']:g} keys/s"
                share = f" ({delivered(r) * 100:.0f}%)" if load == "paced" else ""
                rows.append(
                    f"| {shown} | {n} | {names[peer]} | {count(r['keys_per_s'])}{share} | {ms(r['p50_ms'])} | "
                    f"{ms(r['p99_ms'])} | {ms(r['max_ms'])} | {ms(r['slowest_p50_ms'])}, {ms(r['worst_p99_ms'])} | "
                    f"{count(r['fewest'])}–{count(r['most'])} ({count(r['mean'])}) | {fairness(r):.2f} | "
                    f"{r['gave_up']} of {count(r['requests'])} |")
    values["pg_contention"] = "\n".join(rows) if len(rows) > 2 else \
        "**Not measured: the PostgreSQL contention runs did not run or failed.**"
    back8, back16 = server.get(("back", "wait", 8)), server.get(("back", "wait", 16))
    paced8 = server.get(("paced", "wait", 8))
    if back8:
        targets.append(("PostgreSQL, 8 back to back: fewest served / mean", "≥ 0.8",
                        f"{fairness(back8):.2f}", fairness(back8) >= 0.8, "#contention-on-the-server"))
    if paced8:
        targets.append((f"PostgreSQL, 8 × {paced8['demand']:g} keys/s (`Reserve` 1): p99", "< 20 ms",
                        ms(paced8["p99_ms"]), paced8["p99_ms"] < 20, "#contention-on-the-server"))
    if back16:
        targets.append(("PostgreSQL, 16 back to back: \"Max retries\" (default `MaxRetries`)", "none",
                        f"{back16['gave_up']} of {count(back16['requests'])}", back16["gave_up"] == 0,
                        "#contention-on-the-server"))
    return values, targets


def main():
    results, docs = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    machine = key_values(results / "machine.txt")
    micro = medians(json.loads((results / "micro.json").read_text()))
    runs = json_lines(results / "contention.jsonl")
    memory = key_values(results / "memory.txt")
    contention = Contention(runs)
    busy_wait = contention.busy_wait
    wait_label = f"busy wait {busy_wait} ms" if busy_wait is not None else "default busy wait"
    names = dict(nowait="ours, busy wait 0", wait=f"ours, {wait_label}", bare="bare cycle")
    targets = []

    # Every request time is the median over the repetitions of each repetition's median.
    typical = lambda name: micro[name]["counters"]["median_us"]
    spread = lambda name: f"{micro[name].get('counters_cv', {}).get('median_us', 0) * 100:.0f}%"
    ours = typical("BM_GetNewKey")
    paired = micro["BM_BusyWaitCost"]["counters"]
    paired_cv = micro["BM_BusyWaitCost"].get("counters_cv", {})
    bare, fsync, fdatasync = typical("BM_BareCycle"), typical("BM_Fsync"), typical("BM_Fdatasync")
    frame, hold = typical("BM_WalFrameSync"), typical("BM_HoldTime")
    hold_from_lock = micro["BM_HoldTime"]["counters"]["from_lock_us"]
    cycles = {engine: typical(name) for name, engine in CYCLES}
    wait = micro["BM_WaitCpuShare"]
    cpu_share = wait["counters"]["cpu_share"]
    held, held_nowait = typical("BM_HeldTable") / 1e3, typical("BM_HeldTableNoWait") / 1e3

    with open(results / "request.dat", "w") as out:
        for label, value in (("GetNewKey", ours), ("table held", hold),
                             ("engine before\\n(WAL, FULL)", cycles["wal-full"]),
                             ("engine now\\n(PASSIVE ckpt)", cycles["wal-checkpoint"]),
                             ("TRUNCATE ckpt", cycles["wal-truncate"]), ("rollback, kept", cycles["rollback"]),
                             ("bare cycle", bare), ("4 KiB write\\n+ fsync", fsync),
                             ("4 KiB write\\n+ fdatasync", fdatasync), ("WAL frame\\n+ fdatasync", frame)):
            out.write(f'"{label}" {value}\n')

    lock = lock_spans(results)
    syncs = {engine: syncs_per_request(results, engine)
             for engine in ("quorin", "wal-full", "wal-checkpoint", "wal-truncate", "rollback", "bare")}
    sync_names = {"quorin": "`GetNewKey`", "wal-full": "the engine's cycle before (WAL, `synchronous=FULL`)",
                  "wal-checkpoint": "WAL, `NORMAL`, `PASSIVE` checkpoint, on SQLite's own file layer",
                  "wal-truncate": "with a `TRUNCATE` checkpoint", "rollback": "rollback journal, kept connection",
                  "bare": "bare cycle"}
    if syncs["quorin"] is None:
        sync_table = "Not counted: `strace` is missing or failed."
        sync_text = "not counted (strace missing)"
    else:
        sync_rows = ["| cycle | syncs per request | `ftruncate` per request |", "|---|---:|---:|"]
        for engine, name in sync_names.items():
            if syncs[engine]:
                sync_rows.append(f"| {name} | {syncs[engine][0]:.2f} | {syncs[engine][1]:.2f} |")
        sync_table = "\n".join(sync_rows)
        sync_text = (f"{syncs['quorin'][0]:.2f} for GetNewKey, {syncs['wal-full'][0]:.2f} for the engine's cycle "
                     f"before, {syncs['bare'][0]:.2f} for the bare cycle" if syncs["wal-full"] and syncs["bare"]
                     else f"{syncs['quorin'][0]:.2f} for GetNewKey")

    request_ok = ours <= 2.5 * fdatasync
    targets.append(("One request on a free table, against a 4 KiB write + fdatasync", "≤ 2.5 ×",
                    f"{ours / fdatasync:.2f} ×", request_ok, "#1-one-request-on-a-free-key-table"))
    nothing_request = paired["ratio"] <= 1 + MEASURABLE
    nothing_hold = paired["hold_ratio"] <= 1 + MEASURABLE
    targets.append(("The wait adds nothing to an uncontended request: default / wait 0, request by request in turn",
                    f"≤ {1 + MEASURABLE:.2f}", f"{paired['ratio']:.3f}", nothing_request,
                    "#1-one-request-on-a-free-key-table"))
    targets.append(("… nor to the hold: default / wait 0, in turn", f"≤ {1 + MEASURABLE:.2f}",
                    f"{paired['hold_ratio']:.3f}", nothing_hold, "#2-how-long-a-request-holds-the-key-table"))

    demand = float(machine.get("demand", "0"))
    contention.write_data(results, demand)
    n_max = max(contention.processes)
    pick = lambda load, peer, reserve, n=8: contention.get(load, peer, reserve, n)

    # The targets of the loads.
    for reserve in contention.reserves:
        r = pick("paced", "wait", reserve)
        if r:
            ok = r["p99_ms"] < 20 and delivered(r) >= 0.98
            targets.append((f"8 × {demand:g} keys/s, `Reserve` {reserve}: p99, and the share of the demand delivered",
                            "< 20 ms, ≥ 98%", f"{ms(r['p99_ms'])}, {delivered(r) * 100:.1f}%", ok,
                            f"#paced-{demand:g}-keys-per-second-and-process"))
    for reserve in contention.reserves:
        r = pick("back", "wait", reserve, 16)
        if r:
            targets.append((f"SQLite, 16 back to back, `Reserve` {reserve}: \"Max retries\" (default `MaxRetries`)",
                            "none", f"{r['gave_up']} of {count(r['requests'])}", r["gave_up"] == 0,
                            "#back-to-back"))

    fixed = fixed_runs(runs)
    one, eight, eight_nowait = fixed.get(("wait", 1), []), fixed.get(("wait", 8), []), fixed.get(("nowait", 8), [])
    longer = sorted((k[0] for k in fixed if k[0].startswith("wait") and k[0] != "wait" and k[1] == 8))
    med = lambda rs, f: statistics.median(r[f] for r in rs)
    first_fair = lambda r: r["first_done_fewest"] / r["first_done_mean"] if r["first_done_mean"] else 0.0
    fixed_reading = ""
    if one and eight:
        ratio = med(eight, "elapsed_s") / med(one, "elapsed_s")
        gave = sum(r["gave_up"] for r in eight)
        fair = statistics.median(first_fair(r) for r in eight)
        ok = ratio <= 1.5 and gave == 0 and fair >= 0.8
        targets.append(("8 × 300 requests back to back against 2,400 in one process: time; \"Max retries\"; "
                        "fewest served / mean when the first was done", "≤ 1.5 ×; none; ≥ 0.8",
                        f"{ratio:.2f} ×; {gave}; {fair:.2f}", ok, "#fixed-work-a-steady-pace-and-the-client"))
        rows = ["| run | rounds | time (median) | against one process | \"Max retries\" | served when the first"
                " was done: fewest / mean, median (worst) round | longest request (any round) |"
                " slowest process: median, p99 (median round) |",
                "|---|---:|---:|---:|---:|---:|---:|---:|"]
        for label, rs in ([("1 × 2,400, " + wait_label, one), ("8 × 300, " + wait_label, eight),
                           ("8 × 300, busy wait 0", eight_nowait)] +
                          [(f"8 × 300, busy wait {p[4:]} ms", fixed[(p, 8)]) for p in longer]):
            if not rs:
                continue
            middle = sorted(rs, key=lambda r: r["elapsed_s"])[len(rs) // 2]
            rows.append(f"| {label} | {len(rs)} | {med(rs, 'elapsed_s'):.2f} s | "
                        f"{med(rs, 'elapsed_s') / med(one, 'elapsed_s'):.2f} × | {sum(r['gave_up'] for r in rs)} | "
                        f"{statistics.median(first_fair(r) for r in rs):.2f} ({min(first_fair(r) for r in rs):.2f}) | "
                        f"{ms(max(r['max_ms'] for r in rs))} | "
                        f"{ms(middle['slowest_p50_ms'])}, {ms(middle['worst_p99_ms'])} |")
        fixed_table = "\n".join(rows)
        timed_out = [r for r in eight if r["max_ms"] >= 200]
        queue = 7 * contention.requests_alone if contention.requests_alone else None
        if timed_out:
            fixed_reading = (
                f"In {len(timed_out)} of the {len(eight)} rounds with the busy wait of {busy_wait} ms at least one "
                f"request ran out of it and slept through the 200 ms of the first retry (the longest "
                f"{ms(max(r['max_ms'] for r in timed_out))}), a tenth of the run, while the others went on: "
                "that is what makes the first to be done finish ahead of the rest. ")
            if queue:
                fixed_reading += (f"A waiter behind the other seven waits about {ms(queue)} at the "
                                  f"{ms(contention.requests_alone)} that a request takes alone, so a slow spell of "
                                  "the disk that stretches a few requests is enough. ")
        else:
            fixed_reading = f"No request ran out of the busy wait of {busy_wait} ms in these rounds. "
        for p in longer:
            rs = fixed[(p, 8)]
            fixed_reading += (f"With a busy wait of {p[4:]} ms the fewest served when the first was done came to "
                              f"{statistics.median(first_fair(r) for r in rs):.2f} of the mean (worst round "
                              f"{min(first_fair(r) for r in rs):.2f}), "
                              f"in {med(rs, 'elapsed_s') / med(one, 'elapsed_s'):.2f} × the time of one process, the "
                              f"longest request {ms(max(r['max_ms'] for r in rs))}. ")
    else:
        fixed_table = "**Not measured: the fixed-count runs did not run or failed.**"

    interval = interval_runs(runs)
    alone, together = interval.get(("wait", 1)), interval.get(("wait", 8))
    interval_ms = alone["interval_ms"] if alone else 10
    if alone and together:
        ok = together["worst_p99_ms"] <= 10 * alone["p50_ms"]
        targets.append((f"8 processes, one request each every ~{interval_ms:g} ms: the worst process's p99 "
                        "against the median of one alone", "≤ 10 ×",
                        f"{together['worst_p99_ms'] / alone['p50_ms']:.1f} × ({ms(together['worst_p99_ms'])} / "
                        f"{ms(alone['p50_ms'])})", ok, "#fixed-work-a-steady-pace-and-the-client"))
        rows = ["| processes | peer | requests | median | p99 | max | worst process's p99 | against one alone"
                " (its median) | gave up |",
                "|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
        for n in (1, 8):
            for peer in ("nowait", "wait"):
                r = interval.get((peer, n))
                base = interval.get((peer, 1))
                if r and base:
                    rows.append(f"| {n} | {names[peer]} | {count(r['requests'])} | {ms(r['p50_ms'])} | "
                                f"{ms(r['p99_ms'])} | {ms(r['max_ms'])} | {ms(r['worst_p99_ms'])} | "
                                f"{r['worst_p99_ms'] / base['p50_ms']:.1f} × | {r['gave_up']} |")
        interval_table = "\n".join(rows)
    else:
        interval_table = "**Not measured: the runs at a steady pace did not run or failed.**"

    client = clients(results)
    if client and client["times"]:
        slowest, fastest = max(client["times"]), min(client["times"])
        ok = all(s == 0 for s in client["statuses"]) and slowest <= 1.5 * fastest
        distinct = len(set(client["keys"]))
        targets.append((f"`quorin next --count 300` × {len(client['times'])} at once: exit statuses; "
                        "slowest / fastest", "all 0; ≤ 1.5 ×",
                        f"{'all 0' if all(s == 0 for s in client['statuses']) else 'not all 0'}; "
                        f"{slowest / fastest:.2f} ×", ok, "#fixed-work-a-steady-pace-and-the-client"))
        client_text = (
            f"{len(client['times'])} clients started at once, each `quorin next --count 300` on one key table "
            f"(a fresh process each: Qt, the engine's first open and 300 requests): exit statuses "
            f"{', '.join(str(s) for s in client['statuses'])}; wall times from {ms(fastest)} to {ms(slowest)} "
            f"(slowest / fastest **{slowest / fastest:.2f}**); {count(len(client['keys']))} keys printed, "
            f"{count(distinct)} distinct.")
    else:
        client_text = "**Not measured: the clients did not run.**"

    pg, pg_targets = postgres_values(results, runs, names, busy_wait)
    targets += pg_targets
    targets.append(("The CPU that a wait costs", "< 1%", f"{cpu_share * 100:.3f}%", cpu_share < 0.01,
                    "#3-the-cpu-that-a-wait-costs"))
    if lock:
        targets.append(("SQLite's WAL write lock, held / fsync", "≤ 1.5 ×", f"{lock['span'] / lock['fsync']:.2f} ×",
                        lock["span"] <= 1.5 * lock["fsync"], "#2-how-long-a-request-holds-the-key-table"))
    targets.append(("One request against the bare cycle (set when a request synced once)", "≤ 0.2 ×",
                    f"{ours / bare:.2f} ×", ours <= 0.2 * bare, "#1-one-request-on-a-free-key-table"))
    oneshot = key_values(results / "oneshot.txt") if (results / "oneshot.txt").exists() else {}
    if oneshot:
        for what, key in (("wall time", "wall"), ("peak resident size", "rss")):
            ratio = float(oneshot[f"ratio_{key}"])
            targets.append((f"`quorin next`, one key per process, against the sqlite3 shell's one UPDATE: {what}",
                            "≤ 1.5 ×", f"{ratio:.2f} ×", ratio <= 1.5, "#5-memory"))
    target_rows = ["| target | bound | measured | |", "|---|---:|---:|---|"]
    for what, bound, measured, ok, anchor in targets:
        target_rows.append(f"| [{what}]({anchor}) | {bound} | {measured} | {verdict(ok)} |")
    missed = [t for t in targets if not t[3]]

    client_mem, shell, demo = (int(memory[k]) if memory.get(k, "").isdigit() else None
                               for k in ("client", "shell", "demo"))
    memory_rows = [
        "| program | peak resident size | peer | ratio |",
        "|---|---:|---:|---:|",
        f"| `quorin next` (one request, command-line client) | {client_mem / 1024:.1f} MiB | "
        f"sqlite3 shell doing the same request: {shell / 1024:.1f} MiB | {client_mem / shell:.2f} |",
    ]
    if demo is not None:
        memory_rows.append(f"| QUORIND1 at rest (offscreen, after 2 s) | {demo / 1024:.1f} MiB | "
                           f"the command-line client: {client_mem / 1024:.1f} MiB | {demo / client_mem:.2f} |")
    else:
        memory_rows.append("| QUORIND1 at rest | **not measured: the demo was not built when this "
                           "page was made, or it did not start** | | |")
    if oneshot:
        memory_rows += [
            "",
            "One key per process, the client and the shell taking turns "
            f"(medians of {oneshot['runs']} runs each; the shell runs `PRAGMA synchronous=FULL; "
            "UPDATE … RETURNING` on a WAL file):",
            "",
            "| program | wall time | CPU time | peak resident size |",
            "|---|---:|---:|---:|",
        ]
        for name, label in (("client", "`quorin next`"), ("shell", "sqlite3 shell")):
            memory_rows.append(f"| {label} | {float(oneshot[name + '_wall_ms']):.1f} ms | "
                               f"{float(oneshot[name + '_cpu_ms']):.1f} ms | "
                               f"{int(oneshot[name + '_rss_kib']) / 1024:.1f} MiB |")
        memory_rows.append(f"| ratio | {float(oneshot['ratio_wall']):.2f} | {float(oneshot['ratio_cpu']):.2f} | "
                           f"{float(oneshot['ratio_rss']):.2f} |")

    # Figures that the reading quotes: 8 processes, Reserve 1, unless named.
    def fig(load, peer, reserve, field, fmt, n=8):
        r = pick(load, peer, reserve, n)
        return fmt(r[field]) if r else "n/a"

    def fair(load, peer, reserve, n=8):
        r = pick(load, peer, reserve, n)
        return f"{fairness(r):.2f}" if r else "n/a"

    def share(load, peer, reserve, n=8):
        r = pick(load, peer, reserve, n)
        return f"{delivered(r) * 100:.0f}%" if r else "n/a"

    reading = {}
    for peer in PEERS:
        for reserve in contention.reserves:
            for load in ("back", "paced"):
                tag = f"{load}_{peer}_{reserve}"
                for field, fmt in (("keys_per_s", count), ("p50_ms", ms), ("p99_ms", ms), ("max_ms", ms),
                                   ("slowest_p50_ms", ms), ("worst_p99_ms", ms), ("fewest", count),
                                   ("most", count), ("gave_up", count)):
                    reading[f"{tag}_{field}"] = fig(load, peer, reserve, field, fmt)
                reading[f"{tag}_fair"] = fair(load, peer, reserve)
                reading[f"{tag}_share"] = share(load, peer, reserve)
            reading[f"back16_{peer}_{reserve}_p99"] = fig("back", peer, reserve, "p99_ms", ms, 16)
            reading[f"back16_{peer}_{reserve}_fair"] = fair("back", peer, reserve, 16)
            reading[f"back16_{peer}_{reserve}_gave_up"] = fig("back", peer, reserve, "gave_up", count, 16)
            reading[f"back16_{peer}_{reserve}_max"] = fig("back", peer, reserve, "max_ms", ms, 16)
    one_back = pick("back", "wait", 1, 1)
    reading["back1_wait_1_keys"] = count(one_back["keys_per_s"]) if one_back else "n/a"
    # What taking turns costs the table as a whole: requests per second at 8 processes, both
    # Reserves together (a request costs the same whatever its Reserve).
    turns = [(pick("back", "wait", r), pick("back", "nowait", r)) for r in contention.reserves]
    turns = [(w, n) for w, n in turns if w and n]
    if turns and one_back:
        per_s = lambda r: r["keys_per_s"] / r["reserve"]
        wait_rate = statistics.mean(per_s(w) for w, _ in turns)
        nowait_rate = statistics.mean(per_s(n) for _, n in turns)
        quoted = "; ".join(f"`Reserve` {w['reserve']}: {count(per_s(w))} against {count(per_s(n))}" for w, n in turns)
        reading["handover"] = (
            (f"The price of taking turns is the hand-over: the next holder must be woken and scheduled before it "
             f"can begin, where the holder that kept the table went on at once, so the table as a whole served "
             f"{wait_rate / nowait_rate:.2f} × the requests per second of a busy wait of 0 ({quoted}; one process "
             f"alone: {count(per_s(one_back))})." if wait_rate < 0.95 * nowait_rate else
             f"Taking turns made the table as a whole serve more: {wait_rate / nowait_rate:.2f} × the requests per "
             f"second of a busy wait of 0 ({quoted}; one process alone: {count(per_s(one_back))}), since the "
             "processes that queue commit before the checkpoint and share it." if wait_rate > 1.05 * nowait_rate else
             f"Taking turns cost the table as a whole nothing measurable here: it served {wait_rate / nowait_rate:.2f} × "
             f"the requests per second of a busy wait of 0 ({quoted}; one process alone: {count(per_s(one_back))}); "
             "a hand-over, the next holder woken and scheduled, is short beside a request's syncs."))
    else:
        reading["handover"] = ""
    sixteen = pick("back", "wait", 1, 16)
    if one_back and busy_wait and sixteen:
        queue = 15 * one_back["p50_ms"]
        reading["queue16"] = (f"With 16 processes a request at the queue's end waits for 15 others, {ms(queue)} "
                              f"at the {ms(one_back['p50_ms'])} that one request takes alone, less where they share "
                              "checkpoints; " + ("some ran out of their busy wait and fell back to the retry schedule"
                                                 if sixteen["max_ms"] >= 200 else
                                                 "none ran out of its busy wait"))
    else:
        reading["queue16"] = "With 16 processes the queue is longer"
    paced_one = pick("paced", "wait", 1)
    if one_back and paced_one:
        wanted = 8 * demand  # requests per second with Reserve 1
        load = wanted / one_back["keys_per_s"]
        reading["paced_capacity"] = (
            f"8 × {demand:g} keys/s with `Reserve` 1 is {count(wanted)} requests per second, {load:.2f} × what one "
            f"process alone made back to back ({count(one_back['keys_per_s'])} a second): "
            + ("more than one process alone is served; the processes that queue meanwhile commit before the "
               "checkpoint and share it, so that the table serves more requests the longer its queue"
               if load > 0.9 else "within what the table serves, so the queue stays short"))
    else:
        reading["paced_capacity"] = "The paced runs were not measured."

    commit = machine.get("commit", "?")
    changed = machine.get("changed", "")
    dirs = ", ".join(f"`{d}/`" for d in machine.get("changed_dirs", "").split(",") if d)
    built = (f"commit {commit}, as committed" if changed in ("", "0") else
             f"commit {commit}, with {changed} files not yet committed in {dirs or 'the tree'}")

    values = dict(
        nproc=machine.get("nproc", "?"), cpu=machine.get("cpu", "?"), kernel=machine.get("kernel", "?"),
        filesystem=machine.get("filesystem", "?"), sqlite=machine.get("sqlite", "?"),
        date=machine.get("date", "?"), seconds=machine.get("seconds", "?"), built=built,
        repetitions=micro["BM_GetNewKey"].get("repetitions", "?"),
        busy_wait=f"{busy_wait} ms" if busy_wait is not None else "the default",
        targets="\n".join(target_rows),
        targets_missed=(f"{len(missed)} of the {len(targets)} targets were missed in this run."
                        if missed else f"All {len(targets)} targets were met in this run."),
        fsync=fmt_us(fsync), fdatasync=fmt_us(fdatasync), ours=fmt_us(ours),
        bare=fmt_us(bare), hold=fmt_us(hold),
        paired_wait=fmt_us(paired["wait_us"]), paired_nowait=fmt_us(paired["nowait_us"]),
        paired_hold_wait=fmt_us(paired["hold_wait_us"]), paired_hold_nowait=fmt_us(paired["hold_nowait_us"]),
        paired_ratio=f"{paired['ratio']:.3f}", paired_hold_ratio=f"{paired['hold_ratio']:.3f}",
        paired_ratio_cv=f"{paired_cv.get('ratio', 0) * 100:.1f}%",
        paired_hold_ratio_cv=f"{paired_cv.get('hold_ratio', 0) * 100:.1f}%",
        paired_cv=f"{paired_cv.get('wait_us', 0) * 100:.0f}%",
        paired_met=verdict(nothing_request), paired_hold_met=verdict(nothing_hold),
        measurable=f"{1 + MEASURABLE:.2f}",
        fsync_cv=spread("BM_Fsync"), fdatasync_cv=spread("BM_Fdatasync"), ours_cv=spread("BM_GetNewKey"),
        bare_cv=spread("BM_BareCycle"), hold_cv=spread("BM_HoldTime"),
        **{f"cycle_{e.replace('-', '_')}": fmt_us(v) for e, v in cycles.items()},
        **{f"cycle_{e.replace('-', '_')}_cv": spread(n) for n, e in CYCLES},
        **{f"cycle_{e.replace('-', '_')}_fd": f"{v / fdatasync:.2f}" for e, v in cycles.items()},
        ours_fd=f"{ours / fdatasync:.2f}", ours_fd_met=verdict(request_ok),
        ours_now_cycle=f"{ours / cycles['wal-checkpoint']:.2f}",
        now_before=f"{cycles['wal-checkpoint'] / cycles['wal-full']:.2f}",
        now_before_us=fmt_us(cycles["wal-checkpoint"] - cycles["wal-full"]),
        truncate_now=f"{cycles['wal-truncate'] / cycles['wal-checkpoint']:.2f}",
        rollback_now=f"{cycles['rollback'] / cycles['wal-checkpoint']:.2f}",
        ours_bare=f"{ours / bare:.2f}", ours_bare_met=verdict(ours <= 0.2 * bare),
        ours_fsync=f"{ours / fsync:.2f}", bare_fsync=f"{bare / fsync:.1f}",
        fd_fsync=f"{fdatasync / fsync:.2f}",
        frame=fmt_us(frame), frame_fsync=f"{frame / fsync:.2f}", frame_cv=spread("BM_WalFrameSync"),
        sync_table=sync_table, syncs=sync_text,
        **{f"syncs_{e.replace('-', '_')}": f"{v[0]:.2f}" if v else "n/a" for e, v in syncs.items()},
        **{f"truncates_{e.replace('-', '_')}": f"{v[1]:.2f}" if v else "n/a" for e, v in syncs.items()},
        hold_fsync=f"{hold / fsync:.2f}",
        hold_from_lock=fmt_us(hold_from_lock), hold_from_lock_fsync=f"{hold_from_lock / fsync:.2f}",
        lock_row=(f"| SQLite's WAL write lock itself, from the `fcntl` that takes it to the one that releases it "
                  f"| {fmt_us(lock['span'])} | | held / fsync ({fmt_us(lock['fsync'])} in that pass) = "
                  f"**{lock['span'] / lock['fsync']:.2f}** | ≤ 1.5 | {verdict(lock['span'] <= 1.5 * lock['fsync'])} |"
                  if lock else "| SQLite's WAL write lock itself | not measured (no WAL, or the shim "
                  "did not load) | | | | |"),
        **{f"lock_{k}": fmt_us(v) if lock else "n/a"
           for k, v in (lock or dict.fromkeys(("span", "before", "sync", "after", "fsync", "request"), 0)).items()
           if k != "synced"},
        lock_synced=f"{lock['synced'] * 100:.0f}%" if lock else "n/a",
        lock_reading=("SQLite's write lock was not timed." if not lock else
                      f"it still holds for SQLite's write lock, which other SQLite clients meet "
                      f"({lock['span'] / lock['fsync']:.2f} × fsync)." if lock["span"] <= 1.5 * lock["fsync"] else
                      f"SQLite's write lock, which other SQLite clients meet, misses it too "
                      f"({lock['span'] / lock['fsync']:.2f} × fsync)."),
        lock_share=f"{lock['span'] / lock['request'] * 100:.0f}%" if lock else "n/a",
        wait_wall=f"{wait['median'] / 1e6:.2f} s", wait_cpu=f"{wait['counters']['cpu_ms']:.1f} ms",
        cpu_share=f"{cpu_share * 100:.3f}%", cpu_share_met=verdict(cpu_share < 0.01),
        wait_repetitions=wait.get("repetitions", "?"),
        held=ms(held), held_nowait=ms(held_nowait),
        contention=contention.table("back", names), paced=contention.table("paced", names),
        demand=f"{demand:g}", n_max=n_max, demanded_max=count(demand * 8),
        processes_list=listing(contention.processes),
        fixed_table=fixed_table, fixed_reading=fixed_reading.strip(), interval_table=interval_table, interval_ms=f"{interval_ms:g}",
        client_text=client_text,
        above_fd=fmt_us(ours - round(syncs["quorin"][0] if syncs["quorin"] else 2) * fdatasync), ours_cpu=fmt_us(micro["BM_GetNewKey"]["median_cpu"]),
        load_before=machine.get("load_before", "?"), load_after=machine.get("load_after", "?"),
        client_mib=f"{client_mem / 1024:.1f} MiB" if client_mem else "n/a",
        demo_mib=f"{demo / 1024:.1f} MiB" if demo else "not measured",
        memory="\n".join(memory_rows),
        demo_run=((results / "demo-run.md").read_text().strip() if (results / "demo-run.md").exists()
                  else "**Not measured: `quorin_demo_bench` was not built or did not run.**"),
        **reading,
        **pg,
    )
    template = (BENCH / "performance.md.in").read_text()
    (docs / "performance.md").write_text(template.format(**values))


if __name__ == "__main__":
    main()
