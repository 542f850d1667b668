r"""Drives board 0 from Python: prints the information text, sets the time
count, enables channel 0 and waits for one of its events (at most 10 s).
Exits with 0 when an event ended the wait. Run it against a board or a
simulated system whose channel 0 raises events, such as the demo's:

    export LD_LIBRARY_PATH=$PWD/build/native/bin
    PLXSIM_SYSTEM=tools/demo-system.txt python3 bindings/python/example.py

or from anywhere with the Python of a venv that the package's wheel was
installed into, which brings the library (docs/api.md, "Python"):

    PLXSIM_SYSTEM=system.txt ~/brizel-venv/bin/python example.py

On Windows, in the unpacked win32 or win64 package, with a Python of the
package's bitness (the binding finds the package's bin\brizel_qor.dll):

    set PLXSIM_SYSTEM=%CD%\examples\system.txt
    py bindings\python\example.py
"""
import sys

import brizel_qor as bq


def main():
    try:
        with bq.Board(0) as board:  # init() and open; closed at the end of the block
            print(bq.info())
            print("time-us: set 300, reads back %d" % board.setting(bq.IOCTL_TIME_US, 300))
            board.setting(bq.IOCTL_EVENT_ENABLE, bq.wait_board_channel(0))
            print("event enable: 0x%07X" % board.setting(bq.IOCTL_EVENT_ENABLE))
            # Ctrl-C ends the wait early, with KeyboardInterrupt.
            req = board.wait(board_mask=bq.wait_board_channel(0), timeout_ms=10000)
            print("wait for channel 0: %s, board events 0x%07X, after %d ms"
                  % (bq.completion_name(req.flags), req.board_mask, req.timeout_ms))
    except bq.BrizelError as e:
        print(e, file=sys.stderr)
        return 1
    return 0 if req.flags == bq.WAIT_DONE else 1


if __name__ == "__main__":
    sys.exit(main())
