"""A client of the program's UI automation socket, for the project's scripts."""

import socket
import sys
import time


class Automation:
    """One connection to a running program's VEXLOR_AUTOMATION socket."""

    def __init__(self, path, program):
        for _ in range(200):
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        else:
            sys.exit(f"{program} did not open its automation socket")
        self.stream = self.socket.makefile("rw", encoding="utf-8")

    def ask(self, command, may_fail=False):
        """Sends one command line; an "error: ..." answer ends the script unless may_fail."""
        self.stream.write(command + "\n")
        self.stream.flush()
        answer = self.stream.readline().strip()
        if answer.startswith("error") and not may_fail:
            sys.exit(command + ": " + answer)
        return answer
