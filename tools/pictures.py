#!/usr/bin/env python3
"""The README's pictures, made from what the real bulletin door sends.

Runs the door on a copy of the sample installation, drawn in an 80 x 25 tmux
window, with the caller on a pty of this script's. At the first more-prompt
the caller's bytes so far become caller.ans and the operator's screen, as
tmux holds it, operator.ans (turned back into the PC character set); then
the caller pages on and presses a key, and the door ends. ansilove draws
both as PNG pictures.

usage: pictures.py BULLETIN OUTDIR
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_for(fd, seconds, until=None):
    """What the caller's line brings within the time, or until a text shows."""
    got = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            if until is not None and until in got:
                break
    return got


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", "doorkit-pictures", *args], check=check,
                          capture_output=True)


# The PC glyphs of the control bytes, which Python's cp437 codec leaves out.
# Those that ansilove takes as controls (bell, backspace, tab, line feed,
# carriage return, its end-of-file mark and ESC) cannot be drawn back, and
# show as "?".
PC_LOW_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
ANSILOVE_CONTROLS = {0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1A, 0x1B}


def to_pc(text):
    """UTF-8 text of the operator's screen back in the PC character set."""
    out = bytearray()
    for ch in text:
        glyph = PC_LOW_GLYPHS.find(ch)
        if ch == "⌂":
            out.append(0x7F)
        elif glyph > 0 and glyph not in ANSILOVE_CONTROLS:
            out.append(glyph)
        else:
            out += ch.encode("cp437", errors="replace")
    return bytes(out)


def operator_screen():
    """The pane's 25 rows with their colours, in the PC character set."""
    shot = tmux("capture-pane", "-p", "-e", "-t", "door").stdout.decode("utf-8")
    rows = shot.split("\n")[:25]
    return to_pc("\r\n".join(rows) + "\x1b[0m")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    bulletin, outdir = os.path.abspath(sys.argv[1]), sys.argv[2]
    for tool in ("tmux", "ansilove"):
        if shutil.which(tool) is None:
            sys.exit(f"pictures: {tool} is not installed")
    os.makedirs(outdir, exist_ok=True)
    site = tempfile.mkdtemp(prefix="doorkit-pictures.")
    try:
        shutil.copytree(os.path.join(ROOT, "examples", "bulletin"), site, dirs_exist_ok=True)
        # A caller on COM1 with the sample's paging; the key prompt at the end.
        drop = os.path.join(site, "layout1.drp")
        with open(drop, "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[0] = lines[0].replace(b"COM0:", b"COM1:")
        with open(drop, "wb") as f:
            f.write(b"\r\n".join(lines))

        master, slave = pty.openpty()
        line = os.ttyname(slave)
        tmux("kill-server", check=False)
        tmux("new-session", "-d", "-s", "door", "-x", "80", "-y", "25",
             f"cd {site} && TERM=screen DOOR_COM1={line} exec {bulletin} door.cfg; sleep 30")
        # Both pictures show the moment the first page waits at the more-prompt.
        caller = read_for(master, 10, until=b"for More")
        time.sleep(0.5)  # the operator's screen catches up with the caller's
        with open(os.path.join(outdir, "operator.ans"), "wb") as f:
            f.write(operator_screen())
        # A BBS terminal clears its screen at a form feed: the caller sees what
        # came after the last one.
        with open(os.path.join(outdir, "caller.ans"), "wb") as f:
            f.write(caller[caller.rfind(b"\x0c") + 1:])
        os.write(master, b"\r")
        read_for(master, 10, until=b"Press a key")
        os.write(master, b" ")
        read_for(master, 3)
        tmux("kill-server", check=False)
        os.close(master)
        os.close(slave)
        for name in ("caller", "operator"):
            subprocess.run(["ansilove", "-q", "-c", "80", "-o", os.path.join(outdir, name + ".png"),
                            os.path.join(outdir, name + ".ans")], check=True)
            os.remove(os.path.join(outdir, name + ".ans"))
        print(f"pictures: {outdir}/caller.png {outdir}/operator.png")
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(site, ignore_errors=True)


if __name__ == "__main__":
    main()
