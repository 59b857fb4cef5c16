#!/usr/bin/env python3
"""The drift check of scripts/docs-reference.py over a small fixture tree:
the references it writes pass, and one setting or one route added to the
code without writing them again fails, naming what is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
tool = os.path.join(here, "docs-reference.py")
fixture = os.path.join(here, "..", "tests", "fixtures", "docs-reference")


def run(root, mode):
    p = subprocess.run([sys.executable, tool, "--root", root, mode], capture_output=True, text=True)
    return p.returncode, p.stderr


def added(root, rel, after, line):
    path = os.path.join(root, rel)
    text = open(path).read()
    assert after in text, (rel, after)
    open(path, "w").write(text.replace(after, after + "\n" + line, 1))


cases = [
    ("a setting", [
        ("core/setting_names.h", "SETTING_IP_HTTP_PORT = 1, // ports of the web server",
         "    SETTING_IP_HTTPS_PORT = 2, // ports of the secure web server"),
        ("core/setting_names.cpp", '"ip_http_port", // 1', '    "ip_https_port", // 2'),
    ], "`ip_https_port`"),
    ("a route", [
        ("web/rest/rest_dispatch.cpp", "const rest_route domain_routes[] = {",
         '    { "trunks", 4, [](connection& c, const rest_request& r) { rest_domain_users(c, r.domain, r.method); } },'),
    ], "/rest/domain/<d>/trunks"),
    ("a new default", [
        ("config/setting_defaults.cpp", '{ SETTING_IP_HTTP_PORT, "80" },', ""),
    ], None),
]

failures = 0
for name, edits, expected in cases:
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        shutil.copytree(fixture, root)
        rc, err = run(root, "write")
        assert rc == 0, err
        rc, err = run(root, "check")
        if rc != 0:
            print(f"{name}: the freshly written references fail the check:\n{err}")
            failures += 1
            continue
        if expected is None:
            # Changing a default is drift too.
            path = os.path.join(root, "config/setting_defaults.cpp")
            text = open(path).read().replace('"80"', '"8080"')
            open(path, "w").write(text)
            expected = "`8080`"
        for rel, after, line in edits:
            if line:
                added(root, rel, after, line)
        rc, err = run(root, "check")
        if rc != 1 or expected not in err:
            print(f"{name}: the check did not fail naming {expected} (rc {rc}):\n{err}")
            failures += 1
            continue
        rc, err = run(root, "write")
        rc, err = run(root, "check")
        if rc != 0:
            print(f"{name}: written again, still failing:\n{err}")
            failures += 1
print("ok" if failures == 0 else f"{failures} failed")
sys.exit(1 if failures else 0)
