"""Captures for the readers' tests (test_capture.py, test_dissector.py): a session of the
binding on the simulated board, run in a child Python with BRIZEL_QOR_CAPTURE set, and what
that session did, as the child reports it."""
import json
import os
import subprocess
import sys

import brizel_qor as bq

# A code of no service: the library refuses it before it copies anything in.
REFUSED = bq.ioctl_code(0x7E, 4, bq.IOCTL_OUT | bq.IOCTL_IN)
REG14_VALUE = 0x123456
WAIT_CHANNEL = 5  # no event on it in the default system: the wait times out
WAIT_TIMEOUT_MS = 20
CANCELLED_CHANNEL = 6  # nor on this one: the wait is cancelled

SESSION = r"""
import json, os, threading, time
import brizel_qor as bq

bq.init()
h = bq.open(0)
bq.reg_write(h, bq.REG_14, %(value)d)
value = bq.reg_read(h, bq.REG_14)
time_us = bq.setting(h, bq.IOCTL_TIME_US, 300)
try:
    bq.ioctl(h, %(refused)d)
    refused = 0
except bq.BrizelError as e:
    refused = e.status
req = bq.wait(h, board_mask=bq.wait_board_channel(%(channel)d), timeout_ms=%(timeout)d)
# A wait without time-out on a thread of its own, pending while this thread calls: the two
# threads' calls and returns interleave.
cancelled = {}
waiter = threading.Thread(target=lambda: cancelled.update(
    req=bq.wait(h, board_mask=bq.wait_board_channel(%(cancelled)d))))
waiter.start()
polls, deadline = 0, time.monotonic() + 60
while time.monotonic() < deadline:
    polls += 1
    if bq.wait_status(h, board_mask=bq.wait_board_channel(%(cancelled)d)) == 1:
        break
    time.sleep(0.01)
count = bq.wait_cancel(h, board_mask=bq.wait_board_channel(%(cancelled)d))
waiter.join()
bq.close(h)
print(json.dumps({"pid": os.getpid(), "thread": threading.get_native_id(), "handle": h,
                  "value": value, "time_us": time_us, "refused": refused, "wait": req.flags,
                  "polls": polls, "cancel_count": count,
                  "cancelled": cancelled["req"].flags}))
""" % {"value": REG14_VALUE, "refused": REFUSED, "channel": WAIT_CHANNEL,
       "timeout": WAIT_TIMEOUT_MS, "cancelled": CANCELLED_CHANNEL}

# Register writes 0, 1, ... into a ring: argv[1] "killed" or "ended", argv[2] how many. A
# ring of 1 MB keeps 256 KiB of its start; each write takes about 200 bytes.
RING_WRITES = 10000  # round the ring several times
RING_WRITES_NOT_ROUND = 2000  # past the kept start, short of the ring's end
RING = r"""
import json, os, signal, sys
import brizel_qor as bq

bq.init()
h = bq.open(0)
for i in range(int(sys.argv[2])):
    bq.reg_write(h, bq.REG_14, i)
print(json.dumps({"pid": os.getpid()}), flush=True)
if sys.argv[1] == "killed":
    os.kill(os.getpid(), signal.SIGKILL)
bq.close(h)
"""

CHILD_LIMIT_S = 120


def make(path, script=SESSION, args=(), expected_status=0, **env_changes):
    """Runs the script with a capture into `path`; the JSON object it printed."""
    env = dict(os.environ, BRIZEL_QOR_CAPTURE=str(path))
    for name in ("BRIZEL_QOR_CAPTURE_MAX", "BRIZEL_QOR_CAPTURE_RING", "PLXSIM_SYSTEM"):
        env.pop(name, None)
    env.update(env_changes)
    child = subprocess.run([sys.executable, "-c", script, *args], env=env, capture_output=True,
                           text=True, timeout=CHILD_LIMIT_S)
    assert child.returncode == expected_status, child.stdout + child.stderr
    assert child.stderr == ""
    return json.loads(child.stdout)
