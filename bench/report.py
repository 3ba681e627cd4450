#!/usr/bin/env python3
"""Turns the results of script/bench into docs/performance.md and the plots' data.

Usage: report.py RESULTS_DIR DOCS_DIR. Reads machine.txt, micro.json (Google Benchmark),
strace-*.txt/json, contention.jsonl, memory.txt and postgres.jsonl from RESULTS_DIR; writes
the data files for bench/plots.gp into RESULTS_DIR and performance.md, filled from
bench/performance.md.in, into DOCS_DIR. Every ratio is of medians.
"""
import json
import pathlib
import re
import sys

BENCH = pathlib.Path(__file__).resolve().parent


def key_values(path):
    values = {}
    if path.exists():
        for line in path.read_text().splitlines():
            name, _, value = line.partition("=")
            values[name.strip()] = value.strip()
    return values


COUNTERS = ("median_us", "from_lock_us", "cpu_share", "cpu_ms")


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


def syncs_per_request(results, engine):
    trace = results / f"strace-{engine}.txt"
    run = results / f"strace-{engine}.json"
    if not trace.exists() or not run.exists():
        return None
    syncs = 0
    for line in trace.read_text().splitlines():
        fields = line.split()
        if fields and fields[-1] in ("fsync", "fdatasync"):
            syncs += int(fields[3])
    requests = json.loads(run.read_text())["requests"] + 1  # and the warm-up
    return syncs / requests


def lock_spans(results):
    """The WAL write lock's spans (median µs of the whole and of its three parts), and the fsync
    and GetNewKey medians of the same pass; None when not measured."""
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
                fsync=run["BM_Fsync"]["counters"]["median_us"],
                request=run["BM_GetNewKey"]["counters"]["median_us"])


def fmt_us(value):
    return f"{value:,.0f} µs" if value >= 100 else f"{value:,.1f} µs"


def contention_table(runs, results, demand):
    """The side-by-side table of one load; writes the plots' data as well."""
    runs = [r for r in runs if r.get("demand", 0) == demand]
    by = {(r["engine"], r["reserve"], r["processes"]): r for r in runs}
    processes = sorted({r["processes"] for r in runs})
    reserves = sorted({r["reserve"] for r in runs})
    for engine in ("quorin", "bare"):
        for reserve in reserves:
            rows = [by[(engine, reserve, n)] for n in processes if (engine, reserve, n) in by]
            with open(results / f"contention-{engine}-{reserve}-{demand:g}.dat", "w") as out:
                out.write("# processes keys_per_s p50_ms p99_ms slowest_p50_ms demanded_keys_per_s\n")
                for r in rows:
                    out.write(f"{r['processes']} {r['keys_per_s']} {r['p50_ms']} {r['p99_ms']} "
                              f"{r['slowest_p50_ms']} {r['processes'] * demand}\n")
    speed = [
        "| processes | Reserve | keys/s: ours | keys/s: bare | ours / bare | median: ours | median: bare"
        " | p99: ours | p99: bare |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    sharing = [
        "| processes | Reserve | slowest process, median: ours | slowest process, median: bare"
        " | \"Max retries\": ours | timeouts: bare | requests per process: ours | requests per process: bare |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    checked = True
    for reserve in reserves:
        for n in processes:
            q, b = by.get(("quorin", reserve, n)), by.get(("bare", reserve, n))
            if not q or not b:
                continue
            checked = checked and q["last_key_ok"] and b["last_key_ok"]
            ratio = q["keys_per_s"] / b["keys_per_s"] if b["keys_per_s"] else float("inf")
            speed.append(
                f"| {n} | {reserve} | {q['keys_per_s']:,.0f} | {b['keys_per_s']:,.0f} | {ratio:.2f} | "
                f"{ms(q['p50_ms'])} | {ms(b['p50_ms'])} | {ms(q['p99_ms'])} | {ms(b['p99_ms'])} |")
            sharing.append(
                f"| {n} | {reserve} | {ms(q['slowest_p50_ms'])} | {ms(b['slowest_p50_ms'])} | "
                f"{q['gave_up']} of {q['requests']:,} | {b['gave_up']} of {b['requests']:,} | "
                f"{q['fewest']:,}–{q['most']:,} | {b['fewest']:,}–{b['most']:,} |")
    lines = speed + [""] + sharing
    lines.append("")
    lines.append("The table's last key equalled the keys of every block handed out in every run above."
                 if checked else "**In at least one run above the table's last key did not equal the "
                 "keys of the blocks handed out.**")
    return "\n".join(lines), by


def ms(value):
    if value >= 100:
        return f"{value:,.0f} ms"
    return f"{value:.1f} ms" if value >= 10 else f"{value:.2f} ms"


def listing(numbers):
    """1, 2 and 4"""
    numbers = [str(n) for n in numbers]
    return " and ".join(numbers) if len(numbers) < 3 else ", ".join(numbers[:-1]) + " and " + numbers[-1]


def postgres_values(results):
    """The PostgreSQL section's figures, tables and computed sentences from postgres.jsonl;
    each says "not measured" where quorin_pg_bench gave no line. Writes postgres-keys.dat."""
    path = results / "postgres.jsonl"
    lines = [json.loads(l) for l in path.read_text().splitlines() if l.strip()] if path.exists() else []
    server = next((l for l in lines if l["kind"] == "server"), {})
    request = next((l for l in lines if l["kind"] == "request"), None)
    keys = sorted((l for l in lines if l["kind"] == "keys_per_s"), key=lambda l: l["processes"])
    missing = "**Not measured: `quorin_pg_bench` did not run or failed (see the output of `script/bench`).**"
    values = dict(pg_version=server.get("server_version", "not measured"),
                  **{f"pg_{k}": server.get(k, "not measured")
                     for k in ("fsync", "synchronous_commit", "wal_sync_method")})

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
    else:
        values.update(pg_requests="n/a", pg_ours="n/a", pg_bare="n/a", pg_nextval="n/a",
                      pg_ours_bare="n/a", pg_request_table=missing)

    with open(results / "postgres-keys.dat", "w") as out:
        out.write("# processes nextval_keys_per_s reserve_1_keys_per_s reserve_100_keys_per_s\n")
        for k in keys:
            out.write(f"{k['processes']} {k['nextval']} {k['reserve_1']} {k['reserve_100']}\n")
    if not keys:
        values.update(pg_seconds="?", pg_keys_table=missing, pg_plot="", pg_keys_reading="", pg_r1_range="n/a",
                      pg_r100_range="n/a", pg_n_max="n/a", pg_reserve_needed="")
        return values

    count = lambda v: f"{v:,.0f}"
    rows = ["| processes | `nextval`, keys/s | `GetNewKey` `Reserve` 1, keys/s | `GetNewKey` `Reserve` 100, keys/s"
            " | `Reserve` 100 / `nextval` | target | |",
            "|---:|---:|---:|---:|---:|---:|---|"]
    met, missed = [], []
    for k in keys:
        ratio = k["reserve_100"] / k["nextval"]
        (met if ratio >= 10 else missed).append(k["processes"])
        rows.append(f"| {k['processes']} | {count(k['nextval'])} | {count(k['reserve_1'])} | "
                    f"{count(k['reserve_100'])} | **{ratio:.1f}** | ≥ 10 | {verdict(ratio >= 10)} |")
    if not missed:
        reading = f"The target is met at each process count measured ({listing(met)})."
    elif not met:
        reading = "The target is **missed** at every process count measured."
    else:
        reading = (f"The target is met from {listing(met)} {'process' if met == [1] else 'processes'} "
                   f"and **missed** from {listing(missed)}.")
    needed = ""
    if missed:
        worst = min(keys, key=lambda k: k["reserve_100"] / k["nextval"])
        requests_per_s = worst["reserve_100"] / 100
        reserve = float(f"{10 * worst['nextval'] / requests_per_s:.2g}")  # two significant digits
        needed = (f"Ten times `nextval`'s {count(worst['nextval'])} keys/s from {worst['processes']} processes, "
                  f"at the {count(requests_per_s)} requests per second that they made, would take a "
                  f"`Reserve` of about {count(reserve)}.")
    span = lambda field: f"{count(min(k[field] for k in keys))} to {count(max(k[field] for k in keys))}"
    values.update(
        pg_seconds=f"{keys[0]['seconds']:g}", pg_keys_table="\n".join(rows),
        pg_plot="![Keys per second on a PostgreSQL server](perf-postgresql.png)",
        pg_keys_reading=reading, pg_r1_range=span("reserve_1"), pg_r100_range=span("reserve_100"),
        pg_n_max=keys[-1]["processes"], pg_reserve_needed=needed)
    return values


def main():
    results, docs = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    machine = key_values(results / "machine.txt")
    micro = medians(json.loads((results / "micro.json").read_text()))
    runs = [json.loads(l) for l in (results / "contention.jsonl").read_text().splitlines() if l.strip()]
    memory = key_values(results / "memory.txt")

    # Every request time is the median over the repetitions of each repetition's median.
    typical = lambda name: micro[name]["counters"]["median_us"]
    spread = lambda name: f"{micro[name].get('counters_cv', {}).get('median_us', 0) * 100:.0f}%"
    ours, bare, fsync = typical("BM_GetNewKey"), typical("BM_BareCycle"), typical("BM_Fsync")
    frame, hold = typical("BM_WalFrameSync"), typical("BM_HoldTime")
    hold_from_lock = micro["BM_HoldTime"]["counters"]["from_lock_us"]
    wait = micro["BM_WaitCpuShare"]
    cpu_share = wait["counters"]["cpu_share"]

    with open(results / "request.dat", "w") as out:
        for label, value in (("GetNewKey", ours), ("table held", hold), ("bare cycle", bare),
                             ("fsync 4 KiB", fsync), ("WAL frame sync", frame)):
            out.write(f'"{label}" {value}\n')

    lock = lock_spans(results)

    syncs_ours, syncs_bare = syncs_per_request(results, "quorin"), syncs_per_request(results, "bare")
    sync_text = ("not counted (strace missing)" if syncs_ours is None
                 else f"{syncs_ours:.2f} for GetNewKey, {syncs_bare:.2f} for the bare cycle")

    demand = float(machine.get("demand", "0"))
    contention, by = contention_table(runs, results, 0)
    paced, paced_by = contention_table(runs, results, demand)
    n_max = max(r["processes"] for r in runs)

    def pick(table, engine, reserve, field, fmt):
        """A figure of the run with the most processes."""
        run = table.get((engine, reserve, n_max))
        return fmt(run[field]) if run else "n/a"

    def share(table, engine, reserve):
        run = table.get((engine, reserve, n_max))
        return f"{run['keys_per_s'] / (demand * n_max) * 100:.0f}%" if run and demand else "n/a"

    count = lambda v: f"{v:,.0f}"
    reading = dict(
        q_kps=pick(by, "quorin", 1, "keys_per_s", count), b_kps=pick(by, "bare", 1, "keys_per_s", count),
        q_slow=pick(by, "quorin", 1, "slowest_p50_ms", ms), b_slow=pick(by, "bare", 1, "slowest_p50_ms", ms),
        q_gave=pick(by, "quorin", 1, "gave_up", count), b_gave=pick(by, "bare", 1, "gave_up", count),
        q_most=pick(by, "quorin", 1, "most", count), q_fewest=pick(by, "quorin", 1, "fewest", count),
        b_most=pick(by, "bare", 1, "most", count), b_fewest=pick(by, "bare", 1, "fewest", count),
        q_p1=pick(paced_by, "quorin", 1, "keys_per_s", count), q_p1_share=share(paced_by, "quorin", 1),
        b_p1=pick(paced_by, "bare", 1, "keys_per_s", count), b_p1_share=share(paced_by, "bare", 1),
        q_p1_p99=pick(paced_by, "quorin", 1, "p99_ms", ms), b_p1_p99=pick(paced_by, "bare", 1, "p99_ms", ms),
        q_p100=pick(paced_by, "quorin", 100, "keys_per_s", count), q_p100_share=share(paced_by, "quorin", 100),
        b_p100=pick(paced_by, "bare", 100, "keys_per_s", count), b_p100_share=share(paced_by, "bare", 100),
        q_p100_p99=pick(paced_by, "quorin", 100, "p99_ms", ms),
        b_p100_p99=pick(paced_by, "bare", 100, "p99_ms", ms),
        q_p100_med=pick(paced_by, "quorin", 100, "p50_ms", ms),
        b_p100_med=pick(paced_by, "bare", 100, "p50_ms", ms),
        q_p100_max=pick(paced_by, "quorin", 100, "max_ms", ms),
        b_p100_max=pick(paced_by, "bare", 100, "max_ms", ms),
    )

    def raw(table, engine, reserve, field):
        run = table.get((engine, reserve, n_max))
        return run[field] if run else None

    q_slow, b_slow = raw(by, "quorin", 1, "slowest_p50_ms"), raw(by, "bare", 1, "slowest_p50_ms")
    if q_slow is not None and b_slow is not None and b_slow < q_slow:
        reading["bare_waiters"] = ("so the bare cycle's waiters got in sooner (slowest process "
                                   f"{ms(b_slow)}, {reading['b_fewest']}–{reading['b_most']} requests per "
                                   f"process, {reading['b_gave']} gave up)")
    else:
        reading["bare_waiters"] = ("and none of its requests gave up here, yet its slowest process fared no "
                                   f"better ({reading['b_slow']}, {reading['b_fewest']}–{reading['b_most']} "
                                   "requests per process): the handler's sleeps grow to 100 ms, and a process "
                                   "that keeps losing the race waits seconds all the same")
    q_p1_p99 = raw(paced_by, "quorin", 1, "p99_ms")
    if q_p1_p99 is not None and q_p1_p99 >= 200:
        reading["q_p1_tail"] = (f"with a 99th percentile of {ms(q_p1_p99)}, because a request that meets "
                                "a held table waits at least the 200 ms of the first retry")
    else:
        reading["q_p1_tail"] = (f"with a 99th percentile of {reading['q_p1_p99']}: fewer than 1% of its "
                                "requests met a held table, and those waited at least the 200 ms of the "
                                f"first retry (the longest {pick(paced_by, 'quorin', 1, 'max_ms', ms)})")

    client, shell, demo = (int(memory[k]) if memory.get(k, "").isdigit() else None
                           for k in ("client", "shell", "demo"))
    memory_rows = [
        "| program | peak resident size | peer | ratio |",
        "|---|---:|---:|---:|",
        f"| `quorin next` (one request, command-line client) | {client / 1024:.1f} MiB | "
        f"sqlite3 shell doing the same request: {shell / 1024:.1f} MiB | {client / shell:.2f} |",
    ]
    if demo is not None:
        memory_rows.append(f"| QUORIND1 at rest (offscreen, after 2 s) | {demo / 1024:.1f} MiB | "
                           f"the command-line client: {client / 1024:.1f} MiB | {demo / client:.2f} |")
    else:
        memory_rows.append("| QUORIND1 at rest | **not measured: the demo was not built when this "
                           "page was made, or it did not start** | | |")

    values = dict(
        nproc=machine.get("nproc", "?"), cpu=machine.get("cpu", "?"), kernel=machine.get("kernel", "?"),
        filesystem=machine.get("filesystem", "?"), sqlite=machine.get("sqlite", "?"),
        date=machine.get("date", "?"), seconds=machine.get("seconds", "?"),
        repetitions=micro["BM_GetNewKey"].get("repetitions", "?"),
        fsync=fmt_us(fsync), ours=fmt_us(ours), bare=fmt_us(bare), hold=fmt_us(hold),
        fsync_cv=spread("BM_Fsync"), ours_cv=spread("BM_GetNewKey"), bare_cv=spread("BM_BareCycle"),
        hold_cv=spread("BM_HoldTime"),
        ours_bare=f"{ours / bare:.3f}", ours_bare_met=verdict(ours <= 0.2 * bare),
        ours_fsync=f"{ours / fsync:.2f}", ours_fsync_met=verdict(ours <= 2 * fsync),
        bare_fsync=f"{bare / fsync:.1f}",
        frame=fmt_us(frame), frame_fsync=f"{frame / fsync:.2f}",
        frame_cv=spread("BM_WalFrameSync"),
        hold_minus_frame=fmt_us(hold - frame), hold_minus_frame_fsync=f"{(hold - frame) / fsync:.2f}",
        hold_fsync=f"{hold / fsync:.2f}", hold_fsync_met=verdict(hold <= 1.5 * fsync),
        hold_from_lock=fmt_us(hold_from_lock), hold_from_lock_fsync=f"{hold_from_lock / fsync:.2f}",
        hold_from_lock_met=verdict(hold_from_lock <= 1.5 * fsync),
        lock_row=(f"| the WAL write lock itself, from the `fcntl` that takes it to the one that releases it "
                  f"| {fmt_us(lock['span'])} | | held / fsync ({fmt_us(lock['fsync'])} in that pass) = "
                  f"**{lock['span'] / lock['fsync']:.2f}** | ≤ 1.5 | {verdict(lock['span'] <= 1.5 * lock['fsync'])} |"
                  if lock else "| the WAL write lock itself | not measured (no WAL, or the shim "
                  "did not load) | | | | |"),
        **{f"lock_{k}": fmt_us(v) if lock else "n/a"
           for k, v in (lock or dict.fromkeys(("span", "before", "sync", "after", "fsync", "request"), 0)).items()},
        lock_share=f"{lock['span'] / lock['request'] * 100:.0f}%" if lock else "n/a",
        lock_sync_fsync=f"{lock['sync'] / lock['fsync']:.2f}" if lock else "n/a",
        lock_rest_fsync=f"{(lock['before'] + lock['after']) / lock['fsync']:.2f}" if lock else "n/a",
        syncs=sync_text,
        wait_wall=f"{wait['median'] / 1e6:.2f} s", wait_cpu=f"{wait['counters']['cpu_ms']:.1f} ms",
        cpu_share=f"{cpu_share * 100:.3f}%", cpu_share_met=verdict(cpu_share < 0.01),
        wait_repetitions=wait.get("repetitions", "?"),
        contention=contention, paced=paced, demand=f"{demand:g}", n_max=n_max,
        demanded_max=f"{demand * n_max:,.0f}",
        above_fsync=fmt_us(ours - fsync), ours_cpu=fmt_us(micro["BM_GetNewKey"]["median_cpu"]),
        load_before=machine.get("load_before", "?"), load_after=machine.get("load_after", "?"),
        client_mib=f"{client / 1024:.1f} MiB" if client else "n/a",
        demo_mib=f"{demo / 1024:.1f} MiB" if demo else "not measured",
        **reading,
        memory="\n".join(memory_rows),
        demo_run=((results / "demo-run.md").read_text().strip() if (results / "demo-run.md").exists()
                  else "**Not measured: `quorin_demo_bench` was not built or did not run.**"),
        **postgres_values(results),
    )
    template = (BENCH / "performance.md.in").read_text()
    (docs / "performance.md").write_text(template.format(**values))


if __name__ == "__main__":
    main()
