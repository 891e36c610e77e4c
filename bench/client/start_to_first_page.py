#!/usr/bin/env python3
"""Time from starting a program to its first page being loaded: QLClient against a bare Qt
WebEngine view loading the same page, alternating, in one run (run under an X server).

"Loaded" is when the stand-in portal receives the page's favicon request, which the browser
sends once the page has loaded (every start asks for it again); the same signal serves both
programs. The client runs in one program folder, as it does for its users: the first, uncounted
run creates its ./Cookies, later runs open it.

Usage: start_to_first_page.py CLIENT BARE_VIEW PORTAL_SCRIPT RUNS PRIMARY_HOST SECONDARY_HOST
Prints the median of each and their ratio (client / bare view).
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


def measure(command, cwd, env, log_path, favicon):
    already = len(log_times(log_path, favicon))
    start = time.time()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        deadline = start + TIMEOUT
        while time.time() < deadline:
            times = log_times(log_path, favicon)
            if len(times) > already:
                return times[already] - start
            time.sleep(0.01)
        raise RuntimeError(f"no page loaded within {TIMEOUT} s: {command}")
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
        env.pop("QTWEBENGINE_CHROMIUM_FLAGS", None)
        page = f"http://www.{secondary}/daili/"  # the client's first-run start page
        favicon = f"http://www.{secondary}/favicon.ico"

        folder = os.path.join(work, "program")
        os.mkdir(folder)
        client_times, bare_times = [], []
        for run in range(runs + 1):  # the first pair sets up and warms the disk cache
            c = measure([client], folder, env, log_path, favicon)
            b = measure([bare, page], work, env, log_path, favicon)
            if run > 0:
                client_times.append(c)
                bare_times.append(b)
                print(f"run {run}: QLClient {c * 1000:.0f} ms, bare view {b * 1000:.0f} ms",
                      flush=True)
        client_median = statistics.median(client_times)
        bare_median = statistics.median(bare_times)
        print(f"median QLClient {client_median * 1000:.0f} ms, bare view "
              f"{bare_median * 1000:.0f} ms, ratio {client_median / bare_median:.3f} (goal < 1.10)")
    finally:
        portal.terminate()
        portal.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
