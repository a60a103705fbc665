"""The window's own GTK widgets as a screen reader sees them, through the accessibility bus of the session bus in
DBUS_SESSION_BUS_ADDRESS (run with the system Python, which has the Atspi bindings).

  gtk_widgets.py list PID           prints the program's top-level windows, as far as they are shown, as JSON:
                                    [{"role", "name", "texts": [label text, ...], "buttons": [label, ...]}, ...]
  gtk_widgets.py press PID LABEL    presses the push button named LABEL; prints {"pressed": LABEL}, or exits 1 with
                                    why not

The web view's own nodes are never read: the page's process serves them, and it may be stopped or gone.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TEXT_ROLES = {"label", "text"}


def program(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        # By pid: the page's process can register an application of the same name.
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def nodes(node, pid):
    """The node and what is shown below it in tree order (a hidden widget stays in the tree), the page's nodes left
    out: the page's process serves them (a stopped page would leave each call to time out), and its pid, which the
    bus itself tells, gives them away."""
    yield node
    for k in range(node.get_child_count()):
        child = node.get_child_at_index(k)
        if child is not None and child.get_process_id() == pid and showing(child):
            yield from nodes(child, pid)


def top_levels(app, pid):
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is None or not showing(window):
            continue
        found = {"role": window.get_role_name(), "name": window.get_name(), "texts": [], "buttons": []}
        for node in nodes(window, pid):
            role = node.get_role_name()
            if role in TEXT_ROLES and node.get_name():
                found["texts"].append(node.get_name())
            elif role == "push button":
                found["buttons"].append(node.get_name())
        yield window, found


def main(argv):
    # Every bus call is bounded (ms), so that nothing the reader asks can hang it.
    Atspi.set_timeout(3000, 10000)
    command, pid = argv[1], int(argv[2])
    app = program(pid)
    if command == "list":
        print(json.dumps([found for _, found in top_levels(app, pid)] if app else []))
        return 0
    if command == "press":
        label = argv[3]
        for window, _ in top_levels(app, pid) if app else []:
            for node in nodes(window, pid):
                if node.get_role_name() == "push button" and node.get_name() == label:
                    node.get_action_iface().do_action(0)
                    print(json.dumps({"pressed": label}))
                    return 0
        print(f'no button "{label}" in the program {pid}', file=sys.stderr)
        return 1
    print(f"unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except GLib.Error as e:
        print(f"accessibility bus: {e.message}", file=sys.stderr)
        sys.exit(1)
