#!/usr/bin/env python3
"""Runs every GoogleTest program of a build once whole, in one process.

CTest runs each case in a process of its own, so state one case leaves behind in a
process (a global, a flag, a library still loaded) never reaches the next. This
runs each program with all its cases in one process, in the working directory and
with the environment CTest gives its cases (read from `ctest --show-only=json-v1`),
so such leftovers show.

    scripts/whole_tests.py [build-dir] [program-name-pattern]

KXR_JOBS sets how many programs run at once (default: all cores); KXR_WHOLE_TIMEOUT
the seconds a program may take (default 1800; then it and what it started end).
Prints each program's time and the failures of those that fail (each program's whole
output is kept in <build-dir>/Testing/Whole/<program>.log); exits 1 when any program
failed.
"""
import json
import os
import re
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def programs(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not any(arg.startswith("--gtest_filter=") for arg in command):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        args = [arg for arg in command[1:] if not arg.startswith("--gtest_filter=")]
        env = props.get("ENVIRONMENT", [])
        found.setdefault(command[0], (args, props.get("WORKING_DIRECTORY", build),
                                      env if isinstance(env, list) else [env]))
    return found


def failures(output):
    """The lines of a GoogleTest output that tell its failures."""
    lines = output.splitlines()
    told = []
    for i, line in enumerate(lines):
        if re.search(r": Failure$|^\[  FAILED  \]|FAILED TESTS?$", line):
            told.extend(lines[i:i + 4] if line.endswith(": Failure") else [line])
    return "\n".join(told) or "\n".join(lines[-40:])


def run(program, args, cwd, env_list, timeout):
    env = dict(os.environ)
    for item in env_list:
        name, _, value = item.partition("=")
        env[name] = value
    start = time.monotonic()
    # A group of its own, so that a program that hangs ends with what it started.
    child = subprocess.Popen([program] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, errors="replace",
                             start_new_session=True)
    try:
        output, _ = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        output, _ = child.communicate()
        output += f"\nwhole_tests: {os.path.basename(program)} did not end within {timeout} s\n"
        return "timeout", time.monotonic() - start, output
    return child.returncode, time.monotonic() - start, output


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    pattern = re.compile(sys.argv[2] if len(sys.argv) > 2 else ".")
    found = {p: v for p, v in programs(build).items()
             if pattern.search(os.path.basename(p))}
    if not found:
        print(f"whole_tests: no test programs in {build}", file=sys.stderr)
        return 1
    jobs = int(os.environ.get("KXR_JOBS") or os.cpu_count() or 1)
    timeout = int(os.environ.get("KXR_WHOLE_TIMEOUT") or 1800)
    start = time.monotonic()
    logs = os.path.join(build, "Testing", "Whole")
    os.makedirs(logs, exist_ok=True)
    failed = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = {p: pool.submit(run, p, *v, timeout) for p, v in sorted(found.items())}
        for program, future in runs.items():
            code, seconds, output = future.result()
            name = os.path.basename(program)
            log = os.path.join(logs, name + ".log")
            with open(log, "w") as out:
                out.write(output)
            print(f"{name:24} {'passed' if code == 0 else f'FAILED ({code})':12} {seconds:7.1f} s",
                  flush=True)
            if code != 0:
                failed.append((name, log, failures(output)))
    for name, log, told in failed:
        print(f"\n===== {name}, whole in one process (output in {log}) =====\n{told}")
    print(f"\n{len(found) - len(failed)} of {len(found)} test programs passed whole in one "
          f"process; {time.monotonic() - start:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
