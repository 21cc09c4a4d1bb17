"""Stands in for the user's default browser, mail and phone applications:
appends each address it is handed to a file, one a line.

Usage: recorder.py RECORD_FILE ADDRESS..."""

import fcntl
import sys


def main():
    record_file, addresses = sys.argv[1], sys.argv[2:]
    with open(record_file, "a", encoding="utf-8") as out:
        # GIO may start several of us at once.
        fcntl.flock(out, fcntl.LOCK_EX)
        for address in addresses:
            out.write(address + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
