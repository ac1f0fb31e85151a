#!/usr/bin/env python3
"""pyserial's RFC 2217 client doing velorn-scan's exchange, one port after another.

Usage: network_pyserial.py rfc2217://127.0.0.1:PORT ...

Per port one connection; per rate (changed in-band) two queries, each after a
20 ms pause and a flush of what came before, read until CR within 100 ms.
Prints one line per port and rate as velorn-scan does. bench_network runs it;
it needs Debian's python3-serial (ser2net needs ?ign_set_control: it answers
no DTR/RTS request on a pty, which pyserial would otherwise wait for).
"""

import sys
import time

import serial

PAUSE_S = 0.020
TIMEOUT_S = 0.100
BAUDS = [4800, 9600, 19200, 38400, 57600, 115200]
QUERY = b"*IDN?\r\n"


def scan(url):
    try:
        port = serial.serial_for_url(url + "?ign_set_control", baudrate=BAUDS[0], timeout=TIMEOUT_S)
    except (serial.SerialException, OSError) as e:
        print(f"Port # {url}, could not be opened: {e}")
        return
    try:
        for baud in BAUDS:
            port.baudrate = baud
            reply = b""
            for _ in range(2):
                time.sleep(PAUSE_S)
                port.reset_input_buffer()
                port.write(QUERY)
                reply = port.read_until(b"\r")
                if not reply.endswith(b"\r"):
                    reply = b""
            text = reply.decode("latin-1").strip()
            print(f"Port # {url}, Baud Rate: {baud}, " +
                  (f"Response: {text}" if text else "No Response."))
    finally:
        port.close()


def main():
    for url in sys.argv[1:]:
        scan(url)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
