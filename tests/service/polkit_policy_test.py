#!/usr/bin/env python3
"""The polkit actions shipped for the helper's administrator runs.

    polkit_policy_test.py <policy file>

Valid against polkit's DTD (xmllint), and pkexec can tell the two runs apart: each action names
the installed helper and one first argument, and carries the prompt of that run.
"""
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

POLICY = ""
DTD = "/usr/share/polkit-1/policyconfig-1.dtd"
HELPER = "/usr/lib/tidewell-desktop/bin/tidewell"
EXPECTED = {
    # first argument -> prompt
    "service": "Tidewell needs to install its background service.",
    "uninstall": "Tidewell needs to remove its background service.",
}


class PolkitPolicy(unittest.TestCase):
    def test_valid_against_polkits_dtd(self):
        result = subprocess.run(["xmllint", "--noout", "--dtdvalid", DTD, POLICY], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_one_action_per_helper_run_with_its_prompt(self):
        found = {}
        for action in ET.parse(POLICY).getroot().iter("action"):
            notes = {a.get("key"): a.text for a in action.iter("annotate")}
            self.assertEqual(notes.get("org.freedesktop.policykit.exec.path"), HELPER, action.get("id"))
            argv1 = notes.get("org.freedesktop.policykit.exec.argv1")
            self.assertNotIn(argv1, found, "two actions for one run: pkexec would pick either")
            found[argv1] = action.findtext("message")
            # Every run asks for an administrator, each time.
            for setting in ("allow_any", "allow_inactive", "allow_active"):
                self.assertEqual(action.findtext(f"defaults/{setting}"), "auth_admin", setting)
        self.assertEqual(found, EXPECTED)


if __name__ == "__main__":
    POLICY = sys.argv.pop(1)
    unittest.main()
