"""The program's widgets as a screen reader reads them: the test's own accessibility bus
(at-spi2-core's bus launcher on the test's session bus) and AT-SPI through python3-pyatspi,
which only Debian's /usr/bin/python3 has.

with_display.sh turns the accessibility bridge off (NO_AT_BRIDGE=1); a launch that is to be
read takes that variable away (`APP_ENV`).
"""
import pyatspi
from gi.repository import Atspi

from accessibility_bus import AccessibilityBus  # noqa: F401  (the tests start it from here)
from app_harness import wait_for

# What a launch needs to put its widgets on the bus.
APP_ENV = {"NO_AT_BRIDGE": None}
PUSH_BUTTON = pyatspi.ROLE_PUSH_BUTTON
# Page content has a tree of its own under the web view; the window's widgets are never in it.
_PAGE_ROLES = {pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME}


def fresh(accessible):
    """The object with its cached properties dropped, so what follows is read from the program."""
    Atspi.Accessible.clear_cache(accessible)
    return accessible


def application(pid):
    """The program's accessible application, once it has registered, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    fresh(desktop)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that ends while it is read
            continue
    return None


def find(root, predicate):
    """The first widget under `root` (the page's own tree left out) for which predicate holds."""
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            fresh(node)
            if node.getRole() in _PAGE_ROLES:
                continue
            if node is not root and predicate(node):
                return node
            stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
        except Exception:  # a widget that goes while it is read
            continue
    return None


def named(root, name, role=None):
    return find(root, lambda n: n.name == name and (role is None or n.getRole() == role))


def states(accessible):
    return fresh(accessible).getState()


def is_showing(accessible):
    return states(accessible).contains(pyatspi.STATE_SHOWING)


def is_focused(accessible):
    return states(accessible).contains(pyatspi.STATE_FOCUSED)


def text_of(accessible):
    fresh(accessible)
    return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))


def described_by(accessible):
    """The names of what the widget says describes it (a screen reader reads them with it)."""
    names = []
    for relation in fresh(accessible).getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_DESCRIBED_BY:
            names.extend(fresh(relation.getTarget(i)).name for i in range(relation.getNTargets()))
    return names


def _extents(accessible):
    return Atspi.Component.get_extents(fresh(accessible), Atspi.CoordType.SCREEN)


def top(accessible):
    return _extents(accessible).y


def bottom(accessible):
    extents = _extents(accessible)
    return extents.y + extents.height


def press_button(accessible):
    """Activates a button as a screen reader does, through its first action."""
    return Atspi.Action.do_action(fresh(accessible), 0)
