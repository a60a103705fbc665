"""Saves a rectangle of the X screen in DISPLAY as a PNG file (run with the system Python, which has the Gdk
bindings):

  screen_picture.py X Y WIDTH HEIGHT FILE
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main(argv):
    x, y, width, height = (int(v) for v in argv[1:5])
    # The root window holds what every window shows: there is no compositor under Xvfb.
    picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    if picture is None:
        print(f"no picture of {width}x{height}+{x}+{y}", file=sys.stderr)
        return 1
    picture.savev(argv[5], "png", [], [])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
