"""Runs one whole update with the test build of the updater (update-autotest) and measures it.

The updater is started in a program folder with the hook that clicks "下载并安装" once a new
version is offered and answers the restart question with Cancel (no client is started). Its
standard error is read line by line as it comes; the clock runs from the hook's first note of
the download step (painted right after the click) to its note of the restart question; a
failure ends the run (the updater is killed, the result names the cause). The
updater's peak resident memory comes from wait4's rusage (ru_maxrss: this process only, not the
programs it might start).

Prints one line: "seconds=<s> peak_rss_kib=<n> result=<done|failed: ...>".

Usage: time_update.py PROGRAM FOLDER [TIMEOUT_SECONDS]
The environment (http_proxy, XDG_RUNTIME_DIR, QT_QPA_PLATFORM) is handed on as it is.
"""

import os
import subprocess
import sys
import threading
import time

DOWNLOAD_STEP = "autotest: step 正在下载"
RESTART_QUESTION = "autotest: message "
FAILED = "autotest: failed "


def main(argv):
    program, folder = argv[1], argv[2]
    timeout = float(argv[3]) if len(argv) > 3 else 600.0
    environment = dict(os.environ, QL_UPDATER_AUTOTEST="install,cancel")
    process = subprocess.Popen([program], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    started = None
    result = None
    elapsed = None
    # The updater is ended when it takes too long (a hung run must not hang the benchmark).
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    try:
        for raw in process.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            now = time.monotonic()
            if started is None and line.startswith(DOWNLOAD_STEP):
                started = now
            elif started is not None and elapsed is None and line.startswith(RESTART_QUESTION):
                elapsed = now - started
                result = "done" if "更新成功" in line else "unexpected: " + line
            elif line.startswith(FAILED):
                # The dialog stays open for a retry after a failure: the run ends here.
                result = "failed: " + line[len(FAILED):]
                process.kill()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    finally:
        timer.cancel()
        process.stderr.close()
    if result is None:
        result = f"no restart question (exit {process.returncode})"
    print(f"seconds={elapsed if elapsed is not None else -1:.3f} "
          f"peak_rss_kib={usage.ru_maxrss} result={result}")
    return 0 if result == "done" else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
