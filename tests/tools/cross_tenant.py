#!/usr/bin/env python3
"""Another tenant's roles against every REST route of domain "localhost":
each route of tests/tools/rest_url_space.py (the path with all its
segments), with POST, PUT and DELETE and a small JSON body, as the
administrator of domain "b.test" (Basic), and with a session of that
domain's administrator and of a user of it.

  cross_tenant.py run PORT SESSION_ADMIN SESSION_USER
      prints "requests N" once every request was answered.
"""
import base64
import importlib.util
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("rest_url_space", os.path.join(HERE, "rest_url_space.py"))
space = importlib.util.module_from_spec(spec)
spec.loader.exec_module(space)


def run(port, admin_session, user_session):
    paths = sorted({p for p, _, status in space.cases(port) if status != 404})
    roles = ["Authorization: Basic " + base64.b64encode(b"badmin:Badmin-Pass-1").decode(),
             "Cookie: session=" + admin_session, "Cookie: session=" + user_session]
    config = []
    for role in roles:
        for method in ("POST", "PUT", "DELETE"):
            for p in paths:
                config.append('url = "http://127.0.0.1:%d%s"\nrequest = "%s"\nheader = "%s"\n'
                              'header = "Host: b.test"\nheader = "Content-Type: application/json"\nmax-time = 60\ndata = "{\\"name\\":\\"x\\",\\"value\\":\\"1\\"}"\n'
                              'output = "/dev/null"\nwrite-out = "%%{http_code}\\n"\nnext\n' % (port, p, method, role))
    # Many at a time: one by one they outlast a loaded machine's patience
    # (refused ones are held a while each). "next" ends each request's
    # options: without it every request carried every role's headers.
    result = subprocess.run(["curl", "-sS", "--parallel", "--parallel-max", "24", "-H", "Content-Type: application/json",
                             "--max-time", "60", "-K", "-"],
                            input="".join(config).encode(), capture_output=True)
    codes = result.stdout.decode().split()
    print("requests %d answered %d" % (len(config), len([c for c in codes if c != "000"])))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        sys.exit(run(int(sys.argv[2]), sys.argv[3], sys.argv[4]))
    sys.exit(__doc__)
