"""The tray menu as a person reads it, written out once for the Python tests: its labels in order
(the C++ tests' copy is tests/tray/support/tray_menu.hpp)."""

SHOW_WINDOW = "Show Window"
HIDE_WINDOW = "Hide Window"
UNINSTALL = "Uninstall Tidewell\u2026"  # one character, not three full stops
QUIT = "Quit"

LABELS = [SHOW_WINDOW, HIDE_WINDOW, UNINSTALL, QUIT]
