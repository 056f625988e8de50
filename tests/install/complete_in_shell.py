#!/usr/bin/env python3
"""Types a command line and a Tab into a new interactive login shell on a terminal, as a person
would, and prints what the shell shows.

    complete_in_shell.py HOME TYPED

HOME is the shell's home folder (holding the user's start-up files); TYPED is what is typed before
the Tab. What the shell shows from then on goes to standard output."""
import os
import pty
import select
import sys
import time


def read_for(fd, seconds, until=None):
    """What the terminal shows within `seconds`, stopping early once `until` has been seen."""
    seen = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the shell has gone
            break
        if not chunk:
            break
        seen += chunk
        if until is not None and until in seen:
            break
    return seen


def main():
    home, typed = sys.argv[1], sys.argv[2]
    env = {"HOME": home, "TERM": "dumb", "USER": os.environ.get("USER", "user"), "PATH": "/usr/bin:/bin",
           "LANG": "C.UTF-8"}
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(home)
        os.execve("/bin/bash", ["bash", "--login", "-i"], env)
    # The prompt ends the start-up files' work; a marker echoed by the shell tells it is there.
    os.write(fd, b"echo READY-$((6*7))\n")
    read_for(fd, 20, b"READY-42")
    read_for(fd, 0.5)
    os.write(fd, typed.encode() + b"\t")
    # bash-completion loads the command's completion at this first Tab.
    shown = read_for(fd, 3)
    # Ctrl-U drops the line, then the shell ends.
    os.write(fd, b"\x15exit\n")
    read_for(fd, 5)
    os.close(fd)
    os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
