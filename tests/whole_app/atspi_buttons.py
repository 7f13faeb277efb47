#!/usr/bin/python3
"""The push buttons of a program as a screen reader meets them over AT-SPI (python3-pyatspi, run
by Debian's python3).

    atspi_buttons.py <pid>                 prints the names of the program's push buttons, as JSON
    atspi_buttons.py <pid> press <name>    does the named button's action, as a screen reader does
"""
import json
import sys

import pyatspi

MAX_DEPTH = 40


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def buttons(node, depth=0):
    found = []
    if node is None or depth > MAX_DEPTH:
        return found
    try:
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            found.append(node)
        for i in range(node.childCount):
            found += buttons(node.getChildAtIndex(i), depth + 1)
    except Exception:  # a node that went away meanwhile
        pass
    return found


def main():
    pid = int(sys.argv[1])
    app = application(pid)
    if app is None:
        print(json.dumps(None))
        return 0
    found = buttons(app)
    if len(sys.argv) == 2:
        print(json.dumps([b.name for b in found]))
        return 0
    _, _, command, name = sys.argv[:4]
    assert command == "press", command
    for button in found:
        if button.name == name:
            action = button.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("click", "press", "activate"):
                    return 0 if action.doAction(i) else 1
    return 1


if __name__ == "__main__":
    sys.exit(main())
