#!/usr/bin/env python3
"""The callback-guard check (cmake/check_callback_guards.py) on small files: what it must flag,
and what it must leave alone."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "cmake" / "check_callback_guards.py"

GUARDED_SOURCE = """
gboolean on_timer(gpointer data) {
  return guarded(G_SOURCE_REMOVE, "The timer", [&] { return step(data); });
}
void start() { g_timeout_add(10, on_timer, nullptr); }
"""

CASES = [
    # (name, mode, source, flagged lines)
    ("a guarded named source", "--files", GUARDED_SOURCE, []),
    ("an unguarded signal handler", "--files", """
void on_clicked(GtkButton* button, gpointer data) {
  static_cast<Bar*>(data)->clicked();
}
void wire(GtkWidget* b, Bar* bar) { g_signal_connect(b, "clicked", G_CALLBACK(on_clicked), bar); }
""", [2]),
    ("a guard after a first statement", "--files", """
gboolean on_idle(gpointer data) {
  auto* self = static_cast<Self*>(data);
  return guarded(G_SOURCE_REMOVE, "Idle", [&] { return self->run(); });
}
void later(Self* s) { g_idle_add(on_idle, s); }
""", [2]),
    ("an unguarded lambda source", "--files", """
void later(Self* s) {
  g_idle_add(+[](gpointer data) -> gboolean {
    static_cast<Self*>(data)->run();
    return G_SOURCE_REMOVE;
  }, s);
}
""", [3]),
    ("guarded lambdas and a destroy notify that only deletes", "--files", """
void work(GTask* task, Job* job) {
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_list_free_full(list, [](gpointer origin) { webkit_security_origin_unref(static_cast<Origin*>(origin)); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    guarded("The job", [&] { static_cast<Job*>(data)->run(t); });
  });
}
""", []),
    ("a decision that refuses when its rule failed", "--files", """
gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer) {
  return guarded_or([&] { webkit_policy_decision_ignore(decision); return TRUE; }, "The rule", [&] { return judge(decision); });
}
void watch(WebKitWebView* view) { g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), nullptr); }
""", []),
    ("an unguarded async reply", "--files", """
void on_read(GObject* source, GAsyncResult* result, gpointer data) { finish(source, result, data); }
void read(GFile* file) { g_file_read_async(file, G_PRIORITY_DEFAULT, nullptr, on_read, nullptr); }
""", [2]),
    ("an unguarded D-Bus vtable entry", "--files", """
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError** error, gpointer data) {
  return lookup(name, error, data);
}
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
  guarded("A call", [&] { g_dbus_method_invocation_return_value(invocation, nullptr); });
}
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};
""", [3]),
    ("a callback defined elsewhere", "--files", """
void add(GtkWidget* item, void (*action)(GtkMenuItem*, gpointer)) {
  g_signal_connect(item, "activate", G_CALLBACK(action), nullptr);
}
""", [3]),
    ("calls in comments and strings, and a value sharing a method's name", "--files", """
// g_idle_add(+[](gpointer) -> gboolean { return run(); }, nullptr);
const char* kText = "g_signal_connect(x, \\"y\\", G_CALLBACK(on_y), nullptr)";
struct Holder {
  GObject* view() const { return view_; }
  GObject* view_;
};
void keep(GObject* view) { g_object_ref(view); }
""", []),
    ("the GIO module: noexcept callbacks", "--noexcept-files", """
void on_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept { finish(source, result, data); }
void on_other(GObject* source, GAsyncResult* result, gpointer data) { finish(source, result, data); }
void ask(GProxyResolver* r) {
  g_proxy_resolver_lookup_async(r, "u", nullptr, on_answer, nullptr);
  g_proxy_resolver_lookup_async(r, "u", nullptr, on_other, nullptr);
}
""", [3]),
]


class CallbackGuardCheck(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, mode, source, flagged in CASES:
                with self.subTest(name):
                    path = Path(folder) / "case.cpp"
                    path.write_text(source)
                    run = subprocess.run([sys.executable, str(CHECK), mode, str(path)], capture_output=True,
                                         text=True, check=False)
                    lines = sorted(int(line.split(":")[1]) for line in run.stderr.splitlines()
                                   if line.startswith("  " + str(path) + ":"))
                    self.assertEqual(lines, flagged, run.stderr)
                    self.assertEqual(run.returncode, 1 if flagged else 0, run.stderr)

    def test_the_tree_check_covers_the_glib_rooms(self):
        with tempfile.TemporaryDirectory() as folder:
            room = Path(folder) / "src" / "service" / "linux"
            room.mkdir(parents=True)
            (room / "dialogs.cpp").write_text(CASES[1][2])
            (Path(folder) / "src" / "core").mkdir(parents=True)
            (Path(folder) / "src" / "core" / "elsewhere.cpp").write_text(CASES[1][2])
            run = subprocess.run([sys.executable, str(CHECK), folder], capture_output=True, text=True, check=False)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("src/service/linux/dialogs.cpp:2:", run.stderr)
            self.assertNotIn("src/core/", run.stderr)


if __name__ == "__main__":
    unittest.main()
