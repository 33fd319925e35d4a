#!/usr/bin/env python3
"""The suite run again and again under load, to find the tests that pass only by chance.

Each round runs the built tests with CTest at twice the cores' jobs while one busy loop per core
competes for the processors, as a loaded continuous-integration machine does. Every test that
failed in any round is kept with its output and the round it failed in, and the run ends with a
line per failing test: how many rounds it failed in, and which. Nothing is retried: a failure that
shows once in ten rounds is a failure.
"""

import argparse
import ctypes
import os
import re
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

# Linux: a child whose parent dies gets this signal, so a killed run leaves no busy loop behind.
PR_SET_PDEATHSIG = 1


def die_with_parent():
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


def start_hogs(count):
    """Busy loops at the tests' own priority, each alone in its process group."""
    return [
        subprocess.Popen(
            [sys.executable, "-c", "while True: pass"],
            preexec_fn=die_with_parent,
            start_new_session=True,
            stdin=subprocess.DEVNULL,
        )
        for _ in range(count)
    ]


def stop_hogs(hogs):
    for hog in hogs:
        if hog.poll() is None:
            hog.kill()
    for hog in hogs:
        hog.wait()


def interrupt(signum, frame):
    raise KeyboardInterrupt


def safe_name(test):
    return re.sub(r"[^A-Za-z0-9_.-]", "_", test)[:200]


def failed_tests(junit_path, log_path):
    """(name, output) of each test the round ran and did not pass, from CTest's JUnit report; the
    reason CTest gave in its log (Failed, Timeout, Exception: SegFault...) heads the output."""
    with open(log_path, errors="replace") as log:
        reasons = dict(re.findall(r"Test +#\d+: (\S+) \.*\*{3}(.+?) +[\d.]+ sec", log.read()))
    result = []
    for case in ET.parse(junit_path).getroot().iter("testcase"):
        status, name = case.get("status"), case.get("name")
        # "notrun" is a test that skipped itself, or one CTest could not start, which fails the
        # run as well.
        reason = reasons.get(name, "Not Run" if status == "notrun" else "Failed")
        if status not in ("fail", "notrun") or reason.startswith("Skipped"):
            continue
        result.append((name, reason, case.findtext("system-out") or ""))
    return result


def count_tests(junit_path):
    root = ET.parse(junit_path).getroot()
    return sum(1 for case in root.iter("testcase") if case.get("status") != "disabled")


def main(argv):
    cores = os.cpu_count() or 1
    parser = argparse.ArgumentParser(
        description="Runs the tests N rounds under CPU load and lists each test that failed.")
    parser.add_argument("--build-dir", default="build", help="the CMake build folder (default build)")
    parser.add_argument("--rounds", type=int, default=10, help="rounds of the suite (default 10)")
    parser.add_argument("--jobs", type=int, default=2 * cores,
                        help=f"CTest's parallel jobs (default twice the cores: {2 * cores})")
    parser.add_argument("--hogs", type=int, default=cores,
                        help=f"busy loops beside the tests (default one per core: {cores})")
    parser.add_argument("--labels", nargs="*", default=[],
                        help="only the tests of these labels (as ctest -L), default every test")
    parser.add_argument("--ctest", default="ctest", help="the CTest program (default ctest)")
    parser.add_argument("--out", help="where rounds and failures are kept "
                                      "(default <build>/stress/<date-time>)")
    parser.add_argument("ctest_args", nargs="*",
                        help="further CTest arguments after --, as -R Name or -E Name")
    args = parser.parse_args(argv)
    if args.rounds < 1 or args.jobs < 1 or args.hogs < 0:
        parser.error("--rounds and --jobs take a number from 1, --hogs from 0")

    build_dir = os.path.abspath(args.build_dir)
    if not os.path.isfile(os.path.join(build_dir, "CTestTestfile.cmake")):
        print(f"stress: {build_dir} holds no built tests (run 'make build' first)", file=sys.stderr)
        return 2
    out = os.path.abspath(args.out or os.path.join(
        build_dir, "stress", time.strftime("%Y%m%d-%H%M%S")))
    os.makedirs(os.path.join(out, "failures"), exist_ok=True)

    ctest = [args.ctest, "-j", str(args.jobs), "--no-tests=error"]
    if args.labels:
        ctest += ["-L", "^(" + "|".join(re.escape(label) for label in args.labels) + ")$"]
    ctest += args.ctest_args

    print(f"stress: {args.rounds} rounds of '{' '.join(ctest)}' beside {args.hogs} busy loops;"
          f" kept in {out}", flush=True)
    failures = {}  # test -> rounds it failed in
    round_lines = []
    hogs = start_hogs(args.hogs)
    # Ctrl-C or a stop ends the round's CTest (its own process group gets the signal too) and the
    # loops, and still prints what was found.
    signal.signal(signal.SIGTERM, interrupt)
    interrupted = False
    try:
        for number in range(1, args.rounds + 1):
            junit = os.path.join(out, f"round-{number}.xml")
            log_path = os.path.join(out, f"round-{number}.log")
            start = time.monotonic()
            with open(log_path, "w") as log:
                code = subprocess.call(ctest + ["--output-junit", junit], cwd=build_dir,
                                       stdout=log, stderr=subprocess.STDOUT)
            seconds = time.monotonic() - start
            if not os.path.isfile(junit):
                print(f"stress: round {number}: CTest wrote no report (exit {code}); see {log_path}",
                      file=sys.stderr)
                return 2
            failed = failed_tests(junit, log_path)
            for name, reason, output in failed:
                failures.setdefault(name, []).append(f"{number}: {reason}")
                path = os.path.join(out, "failures", f"{safe_name(name)}.round-{number}.log")
                with open(path, "w") as f:
                    f.write(f"{name}: {reason} in round {number}\n{output}")
            line = (f"round {number} of {args.rounds}: {count_tests(junit)} tests, "
                    f"{len(failed)} failed, {seconds:.0f} s")
            round_lines.append(line)
            print("stress: " + line + "".join(f"\n  {reason}: {name}" for name, reason, _ in failed),
                  flush=True)
    except KeyboardInterrupt:
        interrupted = True
        print("stress: stopped", file=sys.stderr)
    finally:
        stop_hogs(hogs)

    with open(os.path.join(out, "summary.txt"), "w") as summary:
        for line in round_lines:
            summary.write(line + "\n")
        for name, rounds in sorted(failures.items(), key=lambda item: (-len(item[1]), item[0])):
            text = (f"{name}: failed in {len(rounds)} of {len(round_lines)} rounds "
                    f"(round {', '.join(rounds)})")
            summary.write(text + "\n")
            print("stress: " + text)
    failed_runs = sum(len(rounds) for rounds in failures.values())
    print(f"stress: {len(round_lines)} rounds, {failed_runs} failures in {len(failures)} tests;"
          f" outputs in {os.path.join(out, 'failures')}")
    if interrupted:
        return 130
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
