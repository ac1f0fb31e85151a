#!/usr/bin/env python3
"""velorn-scan against a PyVISA client doing the same exchanges.

Sets up a bench with velorn-sim (two instruments answering at different rates,
six silent ports, every other COM number absent) and times:
  - velorn-scan as the window scans (sequential),
  - velorn-scan --jobs 16,
  - each present port scanned on its own (the slowest gives the --jobs bound),
  - a PyVISA (pyvisa-py) client: same ports, rates, two queries per rate, CR read
    termination, 100 ms timeout, 20 ms pause and flush before each query.

The floor is the waiting the exchange mandates: 20 ms before every query, and
per read the time until the terminator arrived (the simulator answers on a pty
at once, so ~0) or the whole 100 ms response time when nothing came.

Prints figures; it is a benchmark, not a test. Needs python3-pyvisa and
python3-pyvisa-py (apt-get install python3-pyvisa python3-pyvisa-py).

Usage: bench/cli_vs_pyvisa.py [BUILD_DIR]      (default: build next to this dir)
"""

import os
import re
import subprocess
import sys
import time

PAUSE_MS = 20
TIMEOUT_MS = 100
BAUDS = [4800, 9600, 19200, 38400, 57600, 115200]
INSTRUMENTS = {3: (9600, "ACME,X1,1001,1.0"), 12: (115200, "ACME,X2,1002,2.0")}
SILENT = [1, 5, 20, 33, 64, 99]
TARGET_SEQUENTIAL = 1.01  # x floor
TARGET_JOBS = 1.2  # x slowest port on its own
TARGET_CPU = 0.02  # x wall


def run(cmd, env):
    """Runs cmd to completion: (wall s, cpu s, stdout, exit code)."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, out.decode("utf-8", "replace"), proc.returncode


def floor_seconds(text):
    """The mandated waits of a scan, from its lines: two queries per rate line,
    two full response times for each rate that got no reply."""
    lines = [l for l in text.splitlines() if l.startswith("Port # ")]
    silent = sum(1 for l in lines if l.endswith("No Response."))
    return (len(lines) * 2 * PAUSE_MS + silent * 2 * TIMEOUT_MS) / 1000.0


def pyvisa_python():
    """An interpreter that has PyVISA: this one, or Debian's when this is another."""
    for python in (sys.executable, "/usr/bin/python3"):
        probe = subprocess.run([python, "-c", "import pyvisa, pyvisa_py"],
                               stderr=subprocess.DEVNULL, check=False)
        if probe.returncode == 0:
            return python
    sys.exit("PyVISA missing: apt-get install python3-pyvisa python3-pyvisa-py")


def start_bench(build):
    cmd = [os.path.join(build, "sim", "velorn-sim")]
    for com, (baud, idn) in INSTRUMENTS.items():
        cmd += ["--instrument", f"{com}:{baud}:{idn}"]
    for com in SILENT:
        cmd += ["--silent", str(com)]
    sim = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    for line in sim.stdout:
        if line.startswith("VELORN_COM_DIR="):
            return sim, line.strip().split("=", 1)[1]
    sim.terminate()
    sys.exit("velorn-sim gave no VELORN_COM_DIR")


def pyvisa_client(com_dir):
    """The reference client: prints the window's lines for the same exchanges."""
    import pyvisa
    from pyvisa import constants

    rm = pyvisa.ResourceManager("@py")
    discard = constants.BufferOperation.discard_read_buffer_no_io
    print(" \nStarting Scan...\nChecking for unit with \"*IDN?\" ")
    for com in range(1, 101):
        path = os.path.join(com_dir, f"com{com}")
        if not os.path.lexists(path):
            continue
        try:
            inst = rm.open_resource(f"ASRL{path}::INSTR", read_termination="\r",
                                    write_termination="", timeout=TIMEOUT_MS,
                                    encoding="latin-1")
        except Exception:  # pylint: disable=broad-except
            continue
        for baud in BAUDS:
            inst.baud_rate = baud
            reply = ""
            for _ in range(2):
                time.sleep(PAUSE_MS / 1000.0)
                inst.flush(discard)
                inst.write_raw(b"*IDN?\r\n")
                try:
                    reply = inst.read().rstrip("".join(chr(c) for c in range(33)))
                except pyvisa.errors.VisaIOError:
                    reply = ""
            line = f"Port # {com}, Baud Rate: {baud}, "
            print(line + (f"Response: {reply}" if reply else "No Response."))
        inst.close()
    print("Done Scanning Ports.")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--pyvisa-client":
        pyvisa_client(sys.argv[2])
        return
    here = os.path.dirname(os.path.abspath(__file__))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build")
    scan = os.path.join(build, "cli", "velorn-scan")
    if not os.access(scan, os.X_OK):
        sys.exit(f"no velorn-scan in {build}/cli: build first")

    python = pyvisa_python()
    sim, com_dir = start_bench(build)
    env = dict(os.environ, VELORN_COM_DIR=com_dir)
    try:
        seq = run([scan], env)
        par = run([scan, "--jobs", "16"], env)
        singles = {com: run([scan, "--ports", str(com)], env)
                   for com in sorted(list(INSTRUMENTS) + SILENT)}
        ref = run([python, os.path.abspath(__file__), "--pyvisa-client", com_dir], env)
    finally:
        sim.terminate()
        sim.wait()

    floor = floor_seconds(seq[2])
    slow_com, slow = max(singles.items(), key=lambda kv: kv[1][0])
    answered = len(re.findall(r"Response: ", seq[2]))

    print(f"bench: {len(INSTRUMENTS)} instruments (COM3 at 9600, COM12 at 115200), "
          f"{len(SILENT)} silent ports, others absent; {len(BAUDS)} rates, "
          f"2 queries per rate")
    print(f"floor (mandated waits of the sequential scan): {floor:.3f} s; "
          f"answered rate lines: {answered}")
    print()
    print(f"{'run':32} {'wall s':>8} {'cpu s':>8} {'wall/floor':>11} {'cpu/wall':>9}  exit")

    def row(name, r, with_floor=True):
        ratio = f"{r[0] / floor:11.4f}" if with_floor else f"{'':>11}"
        print(f"{name:32} {r[0]:8.3f} {r[1]:8.3f} {ratio} {r[1] / r[0]:9.4f}  {r[3]}")

    row("velorn-scan (sequential)", seq)
    row("velorn-scan --jobs 16", par)
    row(f"velorn-scan --ports {slow_com} (slowest)", slow, with_floor=False)
    row("PyVISA (pyvisa-py) reference", ref)
    print()
    jobs_ratio = par[0] / slow[0]
    print(f"--jobs 16 / slowest single port: {jobs_ratio:.4f}")
    print(f"--jobs 16 output equals sequential: {par[2] == seq[2]}")
    print(f"PyVISA lines equal velorn-scan's: {ref[2] == seq[2]}")
    print(f"velorn-scan speed-up over PyVISA (wall): {ref[0] / seq[0]:.3f}x sequential, "
          f"{ref[0] / par[0]:.2f}x with --jobs 16")
    print()
    checks = [
        (f"sequential <= {TARGET_SEQUENTIAL} x floor", seq[0] / floor <= TARGET_SEQUENTIAL),
        (f"--jobs 16 <= {TARGET_JOBS} x slowest port", jobs_ratio <= TARGET_JOBS),
        (f"cpu <= {TARGET_CPU} x wall (sequential)", seq[1] / seq[0] <= TARGET_CPU),
        (f"cpu <= {TARGET_CPU} x wall (--jobs 16)", par[1] / par[0] <= TARGET_CPU),
    ]
    for name, ok in checks:
        print(f"target {name}: {'met' if ok else 'MISSED'}")


if __name__ == "__main__":
    main()
