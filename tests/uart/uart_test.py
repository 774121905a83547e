#!/usr/bin/env python3
"""The bulletin door on a real UART: Linux's own 8250/16550 driver in a small
QEMU guest, with this runner as the caller at the far end of the line.

    tests/uart/uart_test.py BULLETIN [--kernel IMAGE] [--work DIR]

Each guest boots Debian's kernel from /boot with busybox, the door and the
shared libraries ldd lists for it, and uart_guest (built here, static). Guest
ttyS0 is the runner's console; guest ttyS1 (16550A at 0x2F8, IRQ 3) is the
caller's line, a QEMU socket the runner connects to. Two guests boot side by
side, because dropping the modem lines cannot be undone in QEMU:

  guest a  line      60000-byte colour bulletin at 38400, a key at the prompt
           prompt    DCD, DSR and CTS dropped at the key prompt (115200)
  guest b  cts-down  CTS held down, carrier kept, in the middle of the bulletin (19200)
           dcd-only  DCD alone dropped in the middle of the bulletin (2400)
           midway    DCD, DSR and CTS dropped in the middle of the bulletin (57600)

The lines drop when the runner swaps the line's QEMU backend for a host pty
(QMP chardev-change to a "serial" backend): QEMU asks that backend for the
modem lines, a pty has none, so the guest's modem status register reads DCD,
DSR and CTS all off, as when the cable is pulled. QEMU has no way to move one
line alone from outside; the guest does that itself by putting the UART in
loopback, where its modem inputs follow its own outputs (uart_guest loop).

One line per check, then a summary. Exit 0: every check passed; 1: a check
failed; 2: the test could not run (a missing tool, a guest that did not boot).
Python 3 standard library only.
"""
import argparse
import ctypes
import gzip
import io
import json
import lzma
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BULLETIN_BYTES = 60000
LINE_BASE = "0x2f8"              # guest ttyS1
LINE_DEVICE = "/dev/ttyS1"
BOOT_SECONDS = 120               # a guest not at its shell by then has failed to boot
DOOR_SECONDS = 60                # the probe kills a door still running after this
NOTICE_LIMIT_MS = 1000           # a drop at the prompt must be noticed within this
MIDWAY_BYTES = 20000             # the mid-bulletin drop comes once this much has arrived


class CannotRun(Exception):
    """The test could not be carried out (as opposed to a check failing)."""


# ------------------------------------------------------------------ fixture
def colour_bulletin():
    """Exactly BULLETIN_BYTES of colour bulletin with CR LF line ends: every
    byte value but 10, 13 (line ends) and 26 (end of file), SGR colours,
    cursor moves and PC box-drawing bytes; each line numbered, so a lost,
    doubled or reordered stretch cannot match."""
    text = bytearray()
    values = [b for b in range(256) if b not in (10, 13, 26)]
    for at in range(0, len(values), 48):
        text += bytes(values[at:at + 48]) + b"\r\n"
    number = 0
    while len(text) < BULLETIN_BYTES - 120:
        number += 1
        colour = b"\x1b[%d;3%d;4%dm" % (number % 2, number % 8, number // 8 % 8)
        box = bytes(0xB0 + (number * 7 + k) % 0x30 for k in range(number % 9))
        text += b"%s%05d \xb3 %s\x1b[%dC%s notice to all callers\x1b[0m\r\n" % (
            colour, number, box, number % 5 + 1, b"new files" if number % 3 else b"door news")
    text += b"=" * (BULLETIN_BYTES - len(text) - 2) + b"\r\n"
    assert len(text) == BULLETIN_BYTES
    return bytes(text)


def crlf_lines(lines):
    return ("\r\n".join(lines) + "\r\n").encode()


def door_config(speed, colour_file, idle_minutes):
    # drop file, layout, node, IRQ, speed, inactivity, visit, colour, plain, paging, delay
    return crlf_lines(["DOOR.SYS", "1", "1", "3", str(speed), str(idle_minutes), "60",
                       colour_file, "PLAIN.TXT", "N", "0"])


def drop_file():
    """Layout 1, a caller on COM1 with ANSI; the connect speed (14400) differs
    from every configured one, so the UART checks show which one was used."""
    lines = ["0"] * 52
    lines[0], lines[1], lines[9], lines[10], lines[18], lines[19], lines[37] = (
        "COM1:", "14400", "UART TESTER", "Emulated Valley", "60", "GR", "Y")
    return crlf_lines(lines)


# One run of the door per scenario, each from TAG.cfg: line speed, colour
# bulletin, inactivity limit in minutes.
SCENARIOS = {"line": (38400, "BULL.ANS", 5),
             "prompt": (115200, "SHORT.ANS", 1),
             "cts-down": (19200, "BULL.ANS", 5),
             "dcd-only": (2400, "BULL.ANS", 5),
             "midway": (57600, "BULL.ANS", 5)}


def install_files(bulletin):
    files = {"DOOR.SYS": drop_file(), "BULL.ANS": bulletin, "PLAIN.TXT": b"A plain bulletin.\r\n",
             "SHORT.ANS": b"\x1b[1;36mA short bulletin.\x1b[0m\r\n"}
    for tag, (speed, colour, idle) in SCENARIOS.items():
        files[tag + ".cfg"] = door_config(speed, colour, idle)
    return files


# -------------------------------------------------------------- the guest
GUEST_INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
stty -echo -onlcr
echo "@@up $(cut -d' ' -f1 /proc/uptime)"
while IFS= read -r command; do eval "$command"; done
poweroff -f
"""


def newc_archive(files):
    """A cpio archive in the kernel's "newc" format: (path, mode, bytes) entries."""
    out = io.BytesIO()
    for inode, (path, mode, data) in enumerate(files + [("TRAILER!!!", 0, b"")], start=1):
        name = path.encode() + b"\0"
        header = (inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0)
        out.write(b"070701" + b"".join(b"%08X" % field for field in header) + name)
        out.write(b"\0" * (-(110 + len(name)) % 4))
        out.write(data + b"\0" * (-len(data) % 4))
    return out.getvalue()


def shared_libraries(program):
    """Whatever the dynamic loader would map for program, as ldd lists it."""
    listed = subprocess.run(["ldd", program], capture_output=True, text=True)
    found = []
    for line in listed.stdout.splitlines():
        for word in line.split():
            if word.startswith("/") and word not in found:
                found.append(word)
    return found


def guest_initramfs(door, probe, files):
    entries, folders = [], set()

    def folder(path):
        parts = path.split("/")
        for depth in range(1, len(parts)):
            name = "/".join(parts[:depth])
            if name not in folders:
                folders.add(name)
                entries.append((name, 0o040755, b""))

    def add(path, data, mode=0o100755):
        folder(path)
        entries.append((path, mode, data))

    for name in ("dev", "proc", "sys", "tmp", "fix"):
        folder(name + "/x")
    add("init", GUEST_INIT.encode())
    add("bin/busybox", read_file("/bin/busybox"))
    add("bin/uart_guest", read_file(probe))
    add("door/bulletin", read_file(door))
    for library in shared_libraries(door):
        add(library.lstrip("/"), read_file(os.path.realpath(library)))
    for name, data in files.items():
        add("fix/" + name, data, 0o100644)
    return gzip.compress(newc_archive(entries), 1)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def guest_kernel(work, image=None):
    """The kernel image (default the newest /boot/vmlinuz), unpacked to its ELF
    image: QEMU boots that directly (PVH), which spares the emulated CPU the
    decompression."""
    if image is None:
        names = [n for n in os.listdir("/boot") if n.startswith("vmlinuz-")] if os.path.isdir("/boot") else []
        if not names:
            raise CannotRun("no kernel in /boot (Debian package linux-image-amd64)")
        order = lambda name: [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", name)]
        image = "/boot/" + max(names, key=order)
    try:
        data = read_file(image)
    except OSError as e:
        raise CannotRun("cannot read the kernel %s: %s" % (image, e.strerror))
    unpackers = ((b"\xfd7zXZ\x00", lambda d: lzma.LZMADecompressor().decompress(d)),
                 (b"\x1f\x8b\x08", lambda d: gzip.GzipFile(fileobj=io.BytesIO(d)).read()))
    for magic, unpack in unpackers:
        at = data.find(magic)
        while at >= 0:
            try:
                elf = unpack(data[at:])
            except (lzma.LZMAError, zlib.error, OSError, EOFError):
                elf = b""
            if elf[:4] == b"\x7fELF":
                path = os.path.join(work, "vmlinux")
                with open(path, "wb") as f:
                    f.write(elf)
                return image, path
            at = data.find(magic, at + 1)
    return image, image  # boots too, only more slowly


def qemu_child():
    """In QEMU's process before it starts: a session of its own, and killed
    with the runner however the runner ends (PR_SET_PDEATHSIG)."""
    os.setsid()
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def connect(path, qemu=None, seconds=20):
    """A connection to one of QEMU's sockets, once QEMU has opened it."""
    end = time.monotonic() + seconds
    while True:
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if qemu is not None and qemu.poll() is not None:
                raise CannotRun("QEMU ended (%s) before it opened %s" % (qemu.returncode, path))
            if time.monotonic() > end:
                raise CannotRun("QEMU never opened " + path)
            time.sleep(0.02)


class Qmp:
    """QEMU's machine protocol: one command at a time, events skipped."""

    def __init__(self, path):
        self.sock, self.pending = connect(path), b""
        self.answer()  # the greeting
        self.call("qmp_capabilities")

    def answer(self):
        while True:
            while b"\n" not in self.pending:
                data = self.sock.recv(65536)
                if not data:
                    raise CannotRun("QEMU closed its QMP socket")
                self.pending += data
            line, self.pending = self.pending.split(b"\n", 1)
            message = json.loads(line)
            if "event" not in message:
                return message

    def call(self, command, **arguments):
        self.sock.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        reply = self.answer()
        if "error" in reply:
            raise CannotRun("QMP %s: %s" % (command, reply["error"].get("desc")))
        return reply["return"]


class Guest:
    """One QEMU guest: its console (guest ttyS0), QMP, and the caller's line."""

    def __init__(self, name, work, kernel, initramfs):
        self.name, self.dir = name, os.path.join(work, name)
        # QEMU's sockets live apart, in a short path: a socket's path holds at most 107 bytes.
        self.sockets = tempfile.mkdtemp(prefix="uart-%s-" % name)
        os.makedirs(self.dir)
        with open(os.path.join(self.dir, "initrd.gz"), "wb") as f:
            f.write(initramfs)
        self.trace = os.path.join(self.dir, "trace.log")
        self.output = os.path.join(self.dir, "qemu.out")
        command = ["qemu-system-x86_64", "-accel", "tcg", "-M", "pc", "-m", "256", "-smp", "1",
                   "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
                   "-kernel", kernel, "-initrd", os.path.join(self.dir, "initrd.gz"),
                   "-append", "console=ttyS0 quiet panic=-1 8250.nr_uarts=2 mitigations=off nokaslr",
                   "-chardev", "socket,id=console,path=%s/console.sock,server=on,wait=off" % self.sockets,
                   "-serial", "chardev:console",
                   "-chardev", "socket,id=line,path=%s/line.sock,server=on,wait=off" % self.sockets,
                   "-serial", "chardev:line",
                   "-qmp", "unix:%s/qmp.sock,server=on,wait=off" % self.sockets,
                   "-trace", "serial_update_parameters", "-D", self.trace]
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=open(self.output, "w"),
                                     stderr=subprocess.STDOUT, preexec_fn=qemu_child)
        try:
            self.console = connect(os.path.join(self.sockets, "console.sock"), self.qemu)
            self.qmp = Qmp(os.path.join(self.sockets, "qmp.sock"))
        except CannotRun as e:
            self.stop()
            raise CannotRun("guest %s: %s; QEMU said: %s" % (name, e, self.qemu_said()))
        self.partial, self.lines, self.ready_seconds = b"", [], None
        self.console_log = open(os.path.join(self.dir, "console.log"), "wb")

    # The console: commands go in as shell lines, reports come back as "@@" lines.
    def pump(self, seconds):
        if self.qemu.poll() is not None:
            raise CannotRun("guest %s: QEMU ended (%s): %s"
                            % (self.name, self.qemu.returncode, self.qemu_said()))
        if select.select([self.console], [], [], max(seconds, 0))[0]:
            data = self.console.recv(65536)
            if not data:
                raise CannotRun("guest %s: the console closed" % self.name)
            self.console_log.write(data)
            self.console_log.flush()
            *done, self.partial = (self.partial + data).split(b"\n")
            for line in done:
                text = line.decode("latin-1").rstrip("\r")
                if "@@" in text:
                    self.lines.append(text[text.index("@@") + 2:])

    def expect(self, prefix, seconds):
        """The first report starting with prefix, taken off the list; None after seconds."""
        end = time.monotonic() + seconds
        while True:
            for i, line in enumerate(self.lines):
                if line.startswith(prefix):
                    return self.lines.pop(i)
            if time.monotonic() > end:
                return None
            self.pump(min(0.2, end - time.monotonic()))

    def send(self, command):
        self.console.sendall(command.encode() + b"\n")

    def ask(self, command, prefix, seconds=20):
        self.send(command)
        report = self.expect(prefix, seconds)
        if report is None:
            failure = self.expect("error", 0)
            raise CannotRun("guest %s: no %r from: %s%s" % (self.name, prefix, command,
                                                               " (%s)" % failure if failure else ""))
        return report

    def wait_ready(self):
        if self.expect("up ", BOOT_SECONDS) is None:
            raise CannotRun("guest %s did not boot within %d s; QEMU: %s; console: %s" % (
                self.name, BOOT_SECONDS, self.qemu_said(), self.console_tail()))
        self.ready_seconds = time.monotonic() - self.started

    def qemu_said(self):
        try:
            return read_file(self.output).decode(errors="replace")[-400:].strip() or "(nothing)"
        except OSError:
            return "(no output)"

    def console_tail(self):
        text = read_file(os.path.join(self.dir, "console.log")).decode("latin-1")
        return text[-400:].strip() or "(nothing)"

    # What the guest wrote into its UARTs, from QEMU's trace.
    def trace_mark(self):
        return os.path.getsize(self.trace) if os.path.exists(self.trace) else 0

    def programmed_since(self, mark):
        """The last speed and framing programmed into a UART after mark: (bps, parity, data, stop)."""
        if not os.path.exists(self.trace):
            return None
        with open(self.trace, "rb") as f:
            f.seek(mark)
            text = f.read().decode(errors="replace")
        found = re.findall(r"serial_update_parameters baudrate=(\d+) parity='(.)' data=(\d) stop=(\d)", text)
        return (int(found[-1][0]), found[-1][1], int(found[-1][2]), int(found[-1][3])) if found else None

    def error_log(self):
        """The reasons of the records in the door's error.log, oldest first."""
        self.send('(grep "^Error: " /fix/error.log 2>/dev/null | sed "s/^/@@record /"; echo @@records-end)')
        reasons = []
        while True:
            line = self.expect("record", 20)
            if line is None:
                raise CannotRun("guest %s: error.log could not be read" % self.name)
            if line == "records-end":
                return reasons
            reasons.append(line[len("record Error: "):].rstrip("\r"))

    def door_stderr(self, tag):
        self.send('(sed "s/^/@@stderr /" /tmp/%s.err; echo @@stderr-end)' % tag)
        text = []
        while True:
            line = self.expect("stderr", 20)
            if line is None or line == "stderr-end":
                return " | ".join(text)
            text.append(line[len("stderr "):])

    def start_door(self, tag):
        self.send("cd /fix && DOOR_COM1=%s uart_guest run %s /tmp/%s.err /fix/error.log %d "
                  "/door/bulletin %s.cfg &" % (LINE_DEVICE, tag, tag, DOOR_SECONDS, tag))
        if self.expect("started " + tag, 20) is None:
            raise CannotRun("guest %s: the door did not start" % self.name)

    def watch_lines(self, tag):
        """Has the probe wait in the driver for the modem lines to change. Only
        after the door has set the line up (it has once its first byte came)."""
        self.send("uart_guest watch %s %s &" % (tag, LINE_DEVICE))
        if self.expect("watching " + tag, 20) is None:
            raise CannotRun("guest %s: the modem line watch did not start" % self.name)

    def drop_lines(self):
        """Swaps the caller's line for a pty with no modem lines: the guest sees
        DCD, DSR and CTS go off together. Returns the pty's two ends."""
        master, slave = pty.openpty()
        os.set_blocking(master, False)
        self.qmp.call("chardev-change", id="line",
                      backend={"type": "serial", "data": {"device": os.ttyname(slave)}})
        return master, slave

    def stop(self):
        if self.qemu.poll() is None and getattr(self, "qmp", None):
            try:
                self.qmp.call("quit")
                self.qemu.wait(5)
            except (CannotRun, OSError, subprocess.TimeoutExpired):
                pass
        if self.qemu.poll() is None:
            os.killpg(self.qemu.pid, signal.SIGKILL)
            self.qemu.wait()
        shutil.rmtree(self.sockets, ignore_errors=True)


class Caller:
    """The host end of the caller's line."""

    def __init__(self, guest):
        self.sock = connect(os.path.join(guest.sockets, "line.sock"))
        self.data, self.closed = bytearray(), False

    def read_until(self, done, seconds):
        """Reads until done(data) holds; False when seconds pass or the line closes first."""
        end = time.monotonic() + seconds
        while not done(self.data):
            if self.closed or time.monotonic() > end:
                return False
            if select.select([self.sock], [], [], 0.1)[0]:
                chunk = self.sock.recv(65536)
                if chunk:
                    self.data += chunk
                else:
                    self.closed = True
        return True

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


def at_prompt(data):
    return b"Press a key" in data[-200:]


# ------------------------------------------------------------------ checks
class Checks:
    def __init__(self):
        self.results = []

    def check(self, ok, scenario, text):
        self.results.append(bool(ok))
        print("  %-4s [%s] %s" % ("ok" if ok else "FAIL", scenario, text), flush=True)

    def note(self, scenario, text):
        print("       [%s] %s" % (scenario, text), flush=True)


def parse_fields(report):
    return dict(word.split("=", 1) for word in report.split() if "=" in word)


def check_programmed(checks, guest, tag, mark):
    speed = SCENARIOS[tag][0]
    got = guest.programmed_since(mark)
    shown = "%d bps, %d%s%d" % (got[0], got[2], got[1], got[3]) if got else "nothing traced"
    checks.check(got == (speed, "N", 8, 1), tag,
                 "UART registers as the guest programmed them: %s (configured %d 8N1)" % (shown, speed))


def check_modes(checks, guest, tag):
    speed = SCENARIOS[tag][0]
    modes = parse_fields(guest.ask("uart_guest modes %s" % LINE_DEVICE, "modes"))
    wanted = {"ispeed": str(speed), "ospeed": str(speed), "size": "8", "parity": "none", "stop": "1",
              "raw": "1", "cread": "1", "clocal": "1", "hupcl": "0", "crtscts": "0"}
    wrong = ["%s=%s" % (k, modes.get(k)) for k, v in wanted.items() if modes.get(k) != v]
    checks.check(not wrong, tag, "line settings with the door at its prompt: %s" % (
        "raw, 8N1, %s bps, CLOCAL, no HUPCL, no CRTSCTS" % speed if not wrong else
        "wrong: " + ", ".join(wrong)))


def dtr_of(guest):
    return parse_fields(guest.ask("uart_guest regs %s" % LINE_BASE, "regs"))


def ended(code, ms):
    if code is None:
        return "the door did not end"
    return "exit %s, %s after the drop" % (code, "%.0f ms" % ms if ms is not None else "at an unknown time")


def scenario_line(checks, guest, bulletin):
    tag = "line"
    lines = guest.ask("uart_guest lines %s" % LINE_DEVICE, "lines")
    checks.check(all(k in lines for k in ("DCD=1", "DSR=1", "CTS=1")), tag,
                 "modem lines before the door:" + lines[len("lines"):])
    # A close with HUPCL (the kernel's default settings) lowers DTR: the DTR
    # check after the door can tell the two apart.
    before = dtr_of(guest)
    checks.check(before.get("DTR") == "0", tag,
                 "control: DTR after a close with the kernel's default HUPCL: %s (MCR %s)"
                 % ("down" if before.get("DTR") == "0" else "UP", before.get("mcr")))
    records = len(guest.error_log())
    mark = guest.trace_mark()
    caller = Caller(guest)
    try:
        door_line(checks, guest, tag, caller, mark, records, bulletin)
    finally:
        caller.close()


def door_line(checks, guest, tag, caller, mark, records, bulletin):
    begun = time.monotonic()
    guest.start_door(tag)
    if not caller.read_until(at_prompt, 60):
        checks.check(False, tag, "no key prompt within 60 s (%d bytes came)" % len(caller.data))
        return
    reached = time.monotonic() - begun
    check_programmed(checks, guest, tag, mark)
    check_modes(checks, guest, tag)
    count = caller.data.count(bulletin)
    checks.check(count == 1, tag, "%d-byte bulletin arrived byte for byte %s (%d bytes up to the prompt, "
                 "%.2f s from the start)" % (len(bulletin), "once" if count == 1 else "%d times" % count,
                                             len(caller.data), reached))
    caller.send(b"x")
    report = guest.expect("exit " + tag, 20)
    code = parse_fields(report).get("code") if report else "none within 20 s"
    errors = guest.door_stderr(tag)
    checks.check(code == "0" and not errors, tag, "a key at the prompt: exit %s%s"
                 % (code, ", standard error: " + errors if errors else ", nothing on standard error"))
    new = guest.error_log()[records:]
    checks.check(not new, tag, "error.log after the orderly end: %s" % ("; ".join(new) or "no new record"))
    after = dtr_of(guest)
    checks.check(after.get("DTR") == "1", tag, "DTR after the door ended: %s (MCR %s)"
                 % ("up" if after.get("DTR") == "1" else "DOWN", after.get("mcr")))


def await_drop(checks, guest, tag, seconds=20):
    """The guest's report of the lines going off and of the door's end."""
    changed = guest.expect("changed " + tag, seconds)
    report = guest.expect("exit " + tag, DOOR_SECONDS)
    if changed is None:
        checks.check(False, tag, "the guest saw no change of the modem lines")
    else:
        lines = changed.split(" ", 3)[3]
        checks.check(all(k in lines for k in ("DCD=0", "DSR=0", "CTS=0")), tag,
                     "modem lines after the drop, through the modem status interrupt: " + lines)
    if report is None:
        return None, None, None
    fields = parse_fields(report)
    drop_ms = float(parse_fields(changed)["ms"]) if changed else None
    exit_ms = float(fields["ms"]) - drop_ms if drop_ms else None
    log_ms = float(fields["log-ms"]) - drop_ms if drop_ms and fields["log-ms"] != "none" else None
    return fields["code"], exit_ms, log_ms


def scenario_prompt(checks, guest):
    tag = "prompt"
    records = len(guest.error_log())
    mark = guest.trace_mark()
    caller = Caller(guest)
    try:
        drop_at_prompt(checks, guest, tag, caller, mark, records)
    finally:
        caller.close()


# What the door tells the sysop on standard error (not the screen here) when
# the caller hangs up; nothing else may be there.
NO_CARRIER_NOTE = "session ended: no carrier"


def only_the_note(errors):
    return errors.strip() == NO_CARRIER_NOTE


def drop_at_prompt(checks, guest, tag, caller, mark, records):
    guest.start_door(tag)
    if not caller.read_until(at_prompt, 60):
        checks.check(False, tag, "no key prompt within 60 s (%d bytes came)" % len(caller.data))
        return
    check_programmed(checks, guest, tag, mark)
    guest.watch_lines(tag)
    time.sleep(0.3)  # the door is resting in its wait
    master, slave = guest.drop_lines()
    code, exit_ms, log_ms = await_drop(checks, guest, tag)
    new = guest.error_log()[records:]
    errors = guest.door_stderr(tag)
    ended_after = exit_ms is not None and exit_ms >= 0
    checks.check(code == "0" and ended_after and new == ["no carrier"] and only_the_note(errors), tag,
                 "DCD, DSR and CTS dropped at the prompt: %s, error.log: %s%s" % (
                     ended(code, exit_ms),
                     "; ".join(new) or "no record", ", standard error: " + errors if errors else ""))
    checks.check(log_ms is not None and log_ms <= NOTICE_LIMIT_MS, tag,
                 "\"no carrier\" written %s after the drop (limit %d ms)" % (
                     "%.0f ms" % log_ms if log_ms is not None else "never", NOTICE_LIMIT_MS))
    os.close(master)
    os.close(slave)


def scenario_midway(checks, guest, bulletin):
    tag = "midway"
    records = len(guest.error_log())
    mark = guest.trace_mark()
    caller = Caller(guest)
    try:
        drop_midway(checks, guest, tag, caller, mark, records, bulletin)
    finally:
        caller.close()


def drop_midway(checks, guest, tag, caller, mark, records, bulletin):
    guest.start_door(tag)
    if not caller.read_until(lambda d: len(d) > 0, 60):
        checks.check(False, tag, "nothing from the door within 60 s")
        return
    guest.watch_lines(tag)
    if not caller.read_until(lambda d: len(d) >= MIDWAY_BYTES, 60):
        checks.check(False, tag, "the bulletin did not come within 60 s (%d bytes came)" % len(caller.data))
        return
    master, slave = guest.drop_lines()
    caller.read_until(lambda d: False, 0.5)  # what was still on its way before the line changed
    before = len(caller.data)
    check_programmed(checks, guest, tag, mark)
    checks.check(bulletin not in caller.data and not at_prompt(caller.data), tag,
                 "the drop came in the middle of the bulletin: %d bytes had arrived" % before)
    code, exit_ms, _ = await_drop(checks, guest, tag)
    new = guest.error_log()[records:]
    errors = guest.door_stderr(tag)
    ended_after = exit_ms is not None and exit_ms >= 0
    checks.check(code == "0" and ended_after and new == ["no carrier"] and only_the_note(errors), tag,
                 "DCD, DSR and CTS dropped in the middle of the bulletin: %s, error.log: %s%s" % (
                     ended(code, exit_ms),
                     "; ".join(new) or "no record", ", standard error: " + errors if errors else ""))
    try:
        after = len(os.read(master, 1 << 20))
    except BlockingIOError:
        after = 0
    checks.note(tag, "bytes the door sent after the drop: %d" % after)
    os.close(master)
    os.close(slave)


def scenario_loopback(checks, guest, tag, lines, bulletin):
    """One line held off in the middle of the bulletin, through the UART's
    loopback: lines names the modem inputs left on."""
    records = len(guest.error_log())
    mark = guest.trace_mark()
    caller = Caller(guest)
    try:
        hold_midway(checks, guest, tag, lines, caller, mark, records, bulletin)
    finally:
        caller.close()
        guest.ask("uart_guest loop %s off" % LINE_DEVICE, "loop off")


def hold_midway(checks, guest, tag, lines, caller, mark, records, bulletin):
    guest.start_door(tag)
    if not caller.read_until(lambda d: len(d) >= MIDWAY_BYTES, 60):
        checks.check(False, tag, "the bulletin did not come within 60 s (%d bytes came)" % len(caller.data))
        return
    check_programmed(checks, guest, tag, mark)
    held = guest.ask("uart_guest loop %s %s" % (LINE_DEVICE, lines), "loop " + lines)
    caller.read_until(lambda d: False, 0.3)  # the UART sends nothing out in loopback
    wanted = ["%s=%d" % (line.upper(), line in lines) for line in ("dcd", "dsr", "cts")]
    checks.check(all(w in held for w in wanted) and bulletin not in caller.data, tag,
                 "in the middle of the bulletin (%d bytes had arrived) the door's modem inputs read:%s"
                 % (len(caller.data), held.split(" ", 3)[3]))
    report = guest.expect("exit " + tag, DOOR_SECONDS)
    fields = parse_fields(report) if report else {}
    code = fields.get("code")
    took = float(fields["ms"]) - float(parse_fields(held)["ms"]) if report else None
    new = guest.error_log()[records:]
    errors = guest.door_stderr(tag)
    if "dcd" in lines:  # carrier kept, CTS held down: the modem never takes the byte
        checks.check(code == "1" and "time-out" in errors and not new, tag,
                     "DCD kept, CTS held down: %s, standard error: %s, error.log: %s" % (
                         ended(code, took).replace("the drop", "CTS went down"), errors or "nothing",
                         "; ".join(new) or "no record"))
    else:  # only the carrier gone, the modem still taking bytes
        checks.check(code == "0" and new == ["no carrier"] and only_the_note(errors), tag,
                     "DCD alone dropped: %s, error.log: %s%s" % (
                         ended(code, took).replace("the drop", "DCD went down"),
                         "; ".join(new) or "no record", ", standard error: " + errors if errors else ""))


# -------------------------------------------------------------------- main
def build_probe(work):
    compiler = shutil.which("c++") or shutil.which("g++")
    if not compiler:
        raise CannotRun("no C++ compiler for the guest probe (Debian package g++)")
    probe = os.path.join(work, "uart_guest")
    built = subprocess.run([compiler, "-std=c++20", "-O2", "-static", "-Wall", "-Wextra", "-Werror",
                            "-o", probe, os.path.join(HERE, "uart_guest.cpp")],
                           capture_output=True, text=True)
    if built.returncode != 0:
        raise CannotRun("the guest probe did not build: " + built.stderr.strip()[-600:])
    return probe


def check_tools():
    if not shutil.which("qemu-system-x86_64"):
        raise CannotRun("no qemu-system-x86_64 (Debian package qemu-system-x86)")
    if not shutil.which("ldd"):
        raise CannotRun("no ldd (Debian package libc-bin)")
    if not os.path.exists("/bin/busybox"):
        raise CannotRun("no /bin/busybox (Debian package busybox-static)")
    linked = subprocess.run(["ldd", "/bin/busybox"], capture_output=True, text=True)
    if "not a dynamic" not in linked.stdout + linked.stderr:
        raise CannotRun("/bin/busybox is not the static one (Debian package busybox-static)")


def main():
    parser = argparse.ArgumentParser(usage="uart_test.py BULLETIN [--kernel IMAGE] [--work DIR]",
                                     description="The bulletin door on a real UART in a QEMU guest.")
    parser.add_argument("door", help="the built bulletin door")
    parser.add_argument("--kernel", help="the guests' kernel (default: the newest /boot/vmlinuz-*)")
    parser.add_argument("--work", help="folder for the guests' files and logs (emptied first; "
                                       "default: uart-test beside the door)")
    args = parser.parse_args()
    door = os.path.abspath(args.door)
    work = os.path.abspath(args.work or os.path.join(os.path.dirname(door), "uart-test"))
    checks, guests, status = Checks(), [], 0
    began = time.monotonic()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        if not os.access(door, os.X_OK):
            raise CannotRun("not an executable: " + door)
        check_tools()
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        image, kernel = guest_kernel(work, args.kernel)
        probe = build_probe(work)
        bulletin = colour_bulletin()
        initramfs = guest_initramfs(door, probe, install_files(bulletin))
        libraries = ", ".join(shared_libraries(door)) or "none"
        print("uart: door %s (libraries: %s)" % (door, libraries), flush=True)
        print("uart: kernel %s, work folder %s" % (image, work), flush=True)
        prepared = time.monotonic() - began
        # Both guests boot at once; the second waits while the first runs.
        for name in ("a", "b"):
            guests.append(Guest(name, work, kernel, initramfs))
        for guest in guests:
            guest.wait_ready()
            print("uart: guest %s at its shell %.2f s after QEMU started" % (guest.name, guest.ready_seconds),
                  flush=True)
        a, b = guests
        for name, run in (("line", lambda: scenario_line(checks, a, bulletin)),
                          ("prompt", lambda: scenario_prompt(checks, a)),
                          ("cts-down", lambda: scenario_loopback(checks, b, "cts-down", "dcd,dsr", bulletin)),
                          ("dcd-only", lambda: scenario_loopback(checks, b, "dcd-only", "dsr,cts", bulletin)),
                          ("midway", lambda: scenario_midway(checks, b, bulletin))):
            t0 = time.monotonic()
            run()
            checks.note(name, "scenario took %.2f s" % (time.monotonic() - t0))
        print("uart: preparing %.2f s, whole run %.1f s" % (prepared, time.monotonic() - began))
    except CannotRun as e:
        print("uart: CANNOT RUN: %s" % e, file=sys.stderr, flush=True)
        status = 2
    except Exception:  # a fault of the runner itself still ends in a verdict
        traceback.print_exc()
        status = 2
    finally:
        for guest in guests:
            guest.stop()
    failed = checks.results.count(False)
    passed = len(checks.results) - failed
    if status == 0 and not checks.results:
        status = 2
    verdict = "PASS" if status == 0 and failed == 0 else "FAIL"
    print("uart: %d checks passed, %d failed: %s (logs in %s)" % (passed, failed, verdict, work), flush=True)
    return status or (1 if failed else 0)


if __name__ == "__main__":
    sys.exit(main())
