#!/usr/bin/env python3
"""Fails when C code could unwind through a callback of ours: every function or lambda that the
GLib rooms hand to GLib, GObject, GIO, GDBus, GTK, GDK, WebKit or JavaScriptCore must enter C++
through `guarded` or `guarded_or` (src/core/callback_guard.hpp), its body beginning with
`guarded(`, `guarded_or(` or the same after `return`.

What counts as handed over: an argument of a call to a g_*, gtk_*, gdk_*, webkit_*, jsc_* or
soup_* function, or of G_CALLBACK, that is a lambda or names a function defined in the same file;
and the entries of a GDBusInterfaceVTable. A body that only deletes, unrefs or frees (a destroy
notify) cannot throw and passes as it is. G_CALLBACK of a function not defined in its file is refused: a
callback is defined beside its registration, where this check sees it.

In the GIO module loaded into other processes (it links nothing of the application, so it cannot
log), every callback is noexcept instead: an exception there ends that process rather than
unwind through GIO.

  check_callback_guards.py <source dir>            the GLib rooms of the tree
  check_callback_guards.py --files <file>...       the given files (the check's own test)
  check_callback_guards.py --noexcept-files <file>...   the same, held to noexcept instead
"""
import re
import sys
from pathlib import Path

ROOMS = ("src/shell/gtk", "src/shell_integration/gtk", "src/service/linux")
NOEXCEPT_FILES = ("src/shell/gtk/loopback_direct_module.cpp",)
TOOLKIT_CALL = re.compile(r"(?<![\w.>:])((?:g|gtk|gdk|webkit|jsc|soup)_\w+|G_CALLBACK)\s*\(")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_cast",
            "reinterpret_cast", "const_cast", "dynamic_cast", "noexcept", "requires", "throw", "new", "delete"}
GUARD_START = re.compile(r"\s*(return\s+)?guarded(_or)?\s*[<(]")
# A destroy notify that only deletes, unrefs or frees: nothing there throws.
RELEASE_ONLY = re.compile(r"\s*((delete\s[^;]*|\w+_(unref|free)\s*\([^;]*\))\s*;\s*)+$")


def blank_literals(text):
    """The text with comments and the insides of string and character literals made blanks, so
    that brackets in them count for nothing; offsets and line breaks stay."""
    out = list(text)
    i, n = 0, len(text)

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end == -1 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end == -1 else end + 2
            blank(i, end)
            i = end
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end == -1 else end + len(delimiter) + 2
            blank(i + 2, end - 1)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator: 1'000
                i += 1
                continue
            k = i + 1
            while k < n and text[k] != c:
                k += 2 if text[k] == "\\" else 1
            blank(i + 1, k)
            i = k + 1
        else:
            i += 1
    return "".join(out)


def matching(code, start):
    """Offset just past the bracket that closes the one at `start`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for k in range(start, len(code)):
        ch = code[k]
        if ch in pairs:
            stack.append(pairs[ch])
        elif ch in ")]}":
            if not stack or stack.pop() != ch:
                return -1
            if not stack:
                return k + 1
    return -1


def split_arguments(code, open_paren):
    """(start, end) of each argument of the call whose "(" is at `open_paren`."""
    close = matching(code, open_paren)
    if close == -1:
        return []
    args, depth, start = [], 0, open_paren + 1
    for k in range(open_paren + 1, close - 1):
        ch = code[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append((start, k))
            start = k + 1
    args.append((start, close - 1))
    return args


def body_after(code, close_paren):
    """The "{" that opens a body right after a parameter list, or -1."""
    k = close_paren
    while True:
        m = re.match(r"\s*(const\b|noexcept\b|override\b|final\b|mutable\b|constexpr\b|->\s*[\w:<>*&, ]+?(?=\s*\{))", code[k:])
        if not m:
            break
        k += m.end()
    m = re.match(r"\s*\{", code[k:])
    return k + m.end() - 1 if m else -1


# A parameter list C code can call: it takes a GLib, GObject, GIO, GTK, GDK, WebKit or JSC value.
C_PARAMETERS = re.compile(r"\b(g?pointer|gconstpointer|gchar|gint|guint|gboolean|G[A-Z]\w*|Gtk\w+|Gdk\w+|WebKit\w+|JSC\w+)\b")


def functions(code):
    """Short name -> list of (body "{" offset, noexcept, takes C values) of the functions defined."""
    found = {}
    for m in re.finditer(r"(?<![\w.>])((?:\w+::)*~?(\w+))\s*\(", code):
        name = m.group(2)
        if name in KEYWORDS:
            continue
        close = matching(code, m.end() - 1)
        if close == -1:
            continue
        brace = body_after(code, close)
        if brace == -1:
            continue
        takes_c = C_PARAMETERS.search(code, m.end(), close) is not None
        found.setdefault(name, []).append((brace, "noexcept" in code[close:brace], takes_c))
    return found


LAMBDA = re.compile(r"(?:^|(?<=[(,={+]))\s*\+?\s*\[")
RETURN_LAMBDA = re.compile(r"\breturn\s+\+?\s*\[")


def lambdas_in(code, start, end):
    """Body "{" offsets (and whether noexcept) of the lambdas in [start, end), outermost only."""
    found = []
    k = start
    while k < end:
        m = LAMBDA.search(code, k, end) or RETURN_LAMBDA.search(code, k, end)
        if not m:
            break
        bracket = code.index("[", m.start())
        after_capture = matching(code, bracket)
        if after_capture == -1:
            k = m.end()
            continue
        p = after_capture
        pm = re.match(r"\s*\(", code[p:])
        if pm:
            close = matching(code, p + pm.end() - 1)
            brace = body_after(code, close) if close != -1 else -1
            signature = code[p:brace] if brace != -1 else ""
        else:
            brace = p if code[p:p + 1] == "{" else -1
            signature = ""
        if brace == -1 or brace >= end:
            k = after_capture
            continue
        found.append((brace, "noexcept" in signature))
        k = matching(code, brace)
        if k == -1:
            break
    return found


def bare_name(code, start, end):
    """The function an argument names, stripped of G_CALLBACK(), &, + and casts, or None."""
    text = code[start:end].strip()
    while True:
        m = re.fullmatch(r"(?:G_CALLBACK|\w+_cast\s*<[^>]*>|\([\w\s*]+\))\s*\((.*)\)", text, re.S)
        if m:
            text = m.group(1).strip()
            continue
        m = re.fullmatch(r"\([\w\s*]+\)\s*(.*)", text, re.S)  # a C cast
        if m and m.group(1):
            text = m.group(1).strip()
            continue
        if text and text[0] in "&+":
            text = text[1:].strip()
            continue
        break
    m = re.fullmatch(r"(?:\w+::)*(\w+)", text)
    return m.group(1) if m else None


def line_of(code, offset):
    return code.count("\n", 0, offset) + 1


def check_file(path, shown_name, noexcept_only):
    code = blank_literals(Path(path).read_text())
    defined = functions(code)
    problems = []
    seen = set()

    def judge(brace, label, is_noexcept):
        if brace in seen:
            return
        seen.add(brace)
        close = matching(code, brace)
        body = code[brace + 1:close - 1]
        where = f"{shown_name}:{line_of(code, brace)}"
        if RELEASE_ONLY.match(body) or not body.strip():
            return
        if noexcept_only:
            if not is_noexcept:
                problems.append(f"{where}: {label} is handed to GLib but is not noexcept")
        elif not GUARD_START.match(body):
            problems.append(f"{where}: {label} is handed to GLib but its body does not begin with guarded(")

    def judge_argument(start, end, call):
        for brace, is_noexcept in lambdas_in(code, start, end):
            judge(brace, f"a lambda given to {call}", is_noexcept)
        name = bare_name(code, start, end)
        if name is None:
            return
        if name in defined:
            # Outside G_CALLBACK a name may be a variable that shares a function's name: only a
            # function C can call counts.
            for brace, is_noexcept, takes_c in defined[name]:
                if call == "G_CALLBACK" or takes_c:
                    judge(brace, f"{name} (given to {call})", is_noexcept)
        elif call == "G_CALLBACK" and not re.match(r"(g|gtk|gdk|webkit|jsc|soup)_", name):
            problems.append(f"{shown_name}:{line_of(code, start)}: G_CALLBACK({name}) names a function this file does "
                            "not define; define the callback beside its registration")

    for m in TOOLKIT_CALL.finditer(code):
        call = m.group(1)
        for start, end in split_arguments(code, m.end() - 1):
            judge_argument(start, end, call)
    for m in re.finditer(r"\bGDBusInterfaceVTable\s+\w+\s*=\s*\{", code):
        for start, end in split_arguments(code, m.end() - 1):
            judge_argument(start, end, "a GDBusInterfaceVTable")
    return problems


def main(argv):
    if len(argv) >= 2 and argv[1] in ("--files", "--noexcept-files"):
        files = [(f, f, argv[1] == "--noexcept-files") for f in argv[2:]]
    elif len(argv) == 2:
        root = Path(argv[1])
        files = []
        for room in ROOMS:
            for f in sorted((root / room).rglob("*")):
                if f.suffix in (".cpp", ".hpp", ".h"):
                    relative = f.relative_to(root).as_posix()
                    files.append((f, relative, relative in NOEXCEPT_FILES))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    problems = []
    for path, shown, noexcept_only in files:
        problems += check_file(path, shown, noexcept_only)
    if problems:
        print(f"{len(problems)} callbacks could let an exception unwind into C:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print(f"every callback handed to GLib in {len(files)} files enters through guarded()")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
