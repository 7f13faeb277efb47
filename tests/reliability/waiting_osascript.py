#!/usr/bin/env python3
"""Stand-in `osascript` that hangs like a dialog nobody has answered yet.

Each call appends a JSON line {"pid", "script"} to $TW_WAIT_DIR/calls. A `do shell script`
(the administrator run) succeeds at once without running anything. A dialog waits until the
file $TW_WAIT_DIR/answer exists, then reports its content as the button pressed.
"""
import json
import os
import sys
import time

directory = os.environ["TW_WAIT_DIR"]
script = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "-e" else ""
with open(os.path.join(directory, "calls"), "a") as log:
    log.write(json.dumps({"pid": os.getpid(), "script": script}) + "\n")

if script.startswith("do shell script"):
    sys.exit(0)

answer = os.path.join(directory, "answer")
while not os.path.exists(answer):
    time.sleep(0.1)
with open(answer) as f:
    print("button returned:" + f.read().strip())
