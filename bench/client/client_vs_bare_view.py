#!/usr/bin/env python3
"""QLClient against a bare Qt WebEngine view showing the same page, alternating, in one run
(run under an X server): time from start to the first page, CPU used while idle, and memory.

- Start-up: from starting the program to its first page being loaded. "Loaded" is when the
  stand-in portal receives the page's favicon request, which the browser sends once the page has
  loaded (every start asks for it again); the same signal serves both programs.
- Idle CPU: after the page has loaded and a short pause to settle, the CPU time used by the
  program and all its helper processes over IDLE_SECONDS, as a percentage of one core.
- Memory: the total proportional set size (PSS) of the program and its helper processes at the
  end of the idle window (/proc/PID/smaps_rollup).

The client runs in one program folder, as it does for its users: the first, uncounted run
creates its ./Cookies, later runs open it. Both windows have the same size.

Without a graphics card (as under Xvfb) the client composes its window in software
(client/browser/simple_app.h). For comparison the same client is also measured composing through
OpenGL, as the bare view does (QSG_RHI_BACKEND=opengl): "QLClient (OpenGL)".

Usage: client_vs_bare_view.py CLIENT BARE_VIEW PORTAL_SCRIPT RUNS PRIMARY_HOST SECONDARY_HOST
Environment: QL_BENCH_IDLE_SECONDS (default 10), QL_BENCH_SETTLE_SECONDS (default 3).
Prints each run and the medians with their ratios (client / bare view).
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime

TIMEOUT = 60.0
TICKS = os.sysconf("SC_CLK_TCK")


def log_times(log_path, url):
    """Wall-clock times (seconds) of the logged requests for url."""
    times = []
    try:
        with open(log_path, encoding="utf-8") as log:
            for line in log:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if entry.get("url") == url:
                    times.append(datetime.fromisoformat(entry["time"]).timestamp())
    except FileNotFoundError:
        pass
    return times


def stat_fields(pid):
    """Fields of /proc/PID/stat after the command name, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            line = f.read()
    except OSError:
        return None
    return line[line.rfind(")") + 2:].split()


def process_tree(root):
    """The root process and all its descendants."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat_fields(int(name))
            if fields:
                children.setdefault(int(fields[1]), []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def cpu_ticks(pids):
    """CPU time (user + system, in clock ticks) of each process that still runs."""
    ticks = {}
    for pid in pids:
        fields = stat_fields(pid)
        if fields:
            ticks[pid] = int(fields[11]) + int(fields[12])
    return ticks


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def idle_cpu_percent(root, seconds):
    """CPU used by the process tree over `seconds`, in percent of one core."""
    before = cpu_ticks(process_tree(root))
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(process_tree(root))
    elapsed = time.monotonic() - start
    used = sum(t - before.get(pid, 0) for pid, t in after.items())
    return 100.0 * used / TICKS / elapsed


def measure(command, cwd, env, log_path, favicon, idle_seconds, settle_seconds):
    """(start-up seconds, idle CPU percent, PSS KiB) of one start of the program."""
    already = len(log_times(log_path, favicon))
    start = time.time()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        deadline = start + TIMEOUT
        startup = None
        while time.time() < deadline:
            times = log_times(log_path, favicon)
            if len(times) > already:
                startup = times[already] - start
                break
            time.sleep(0.01)
        if startup is None:
            raise RuntimeError(f"no page loaded within {TIMEOUT} s: {command}")
        if idle_seconds <= 0:
            return startup, None, None
        time.sleep(settle_seconds)
        cpu = idle_cpu_percent(process.pid, idle_seconds)
        pss = pss_kib(process_tree(process.pid))
        return startup, cpu, pss
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    client, bare, portal_script = sys.argv[1:4]
    runs = int(sys.argv[4])
    primary, secondary = sys.argv[5:7]
    idle_seconds = float(os.environ.get("QL_BENCH_IDLE_SECONDS", "10"))
    settle_seconds = float(os.environ.get("QL_BENCH_SETTLE_SECONDS", "3"))
    work = tempfile.mkdtemp(prefix="ql_client_bench.")
    state = os.path.join(work, "state")
    log_path = os.path.join(work, "requests.log")
    portal = subprocess.Popen([sys.executable, portal_script, "--state", state, "--log", log_path,
                               "--primary-host", primary, "--secondary-host", secondary],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(portal.stdout.readline().split()[1])
        env = dict(os.environ, http_proxy=f"http://127.0.0.1:{port}", no_proxy=".invalid",
                   QTWEBENGINE_DISABLE_SANDBOX="1")
        for variable in ("QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND"):
            env.pop(variable, None)
        page = f"http://www.{secondary}/daili/"  # the client's first-run start page
        favicon = f"http://www.{secondary}/favicon.ico"

        programs = [  # name, command, folder, extra environment
            ("QLClient", [client], os.path.join(work, "program"), {}),
            ("QLClient (OpenGL)", [client], os.path.join(work, "program-gl"),
             {"QSG_RHI_BACKEND": "opengl"}),
            ("bare view", [bare, page], work, {}),
        ]
        results = {name: [] for name, *_ in programs}
        for run in range(runs + 1):  # the first round sets up and warms the disk cache
            idle = idle_seconds if run > 0 else 0
            line = []
            for name, command, folder, extra in programs:
                os.makedirs(folder, exist_ok=True)
                r = measure(command, folder, dict(env, **extra), log_path, favicon, idle,
                            settle_seconds)
                if run > 0:
                    results[name].append(r)
                    line.append(f"{name} {r[0] * 1000:.0f} ms, {r[1]:.2f} %, "
                                f"{r[2] / 1024:.1f} MiB")
            if run > 0:
                print(f"run {run}: " + "; ".join(line), flush=True)

        def median(name, index):
            return statistics.median(r[index] for r in results[name])

        bare_startup, bare_cpu, bare_pss = (median("bare view", i) for i in range(3))
        print(f"bare view: start-up {bare_startup * 1000:.0f} ms, idle CPU {bare_cpu:.2f} %, "
              f"PSS {bare_pss / 1024:.1f} MiB (medians over {runs} runs)")
        for name in ("QLClient", "QLClient (OpenGL)"):
            startup, cpu, pss = (median(name, i) for i in range(3))
            print(f"{name}: start-up {startup * 1000:.0f} ms, ratio {startup / bare_startup:.3f} "
                  f"(goal <= 1.05); idle CPU over {idle_seconds:g} s {cpu:.2f} %, "
                  f"{cpu - bare_cpu:+.2f} points (goal <= 0.2); PSS {pss / 1024:.1f} MiB, "
                  f"ratio {pss / bare_pss:.3f} (goal <= 1.05)")
    finally:
        portal.terminate()
        portal.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
