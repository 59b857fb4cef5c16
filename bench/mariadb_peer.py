"""A private mariadbd for the benchmarks' peers: its data in a scratch
folder, a socket of its own, no network. start(folder) answers (the server
process, the socket path) once the server takes connections; the caller
terminates the process and removes the folder.
"""
import os
import subprocess
import time

import pymysql


def start(folder, buffer_pool="512M"):
    data, sock = os.path.join(folder, "data"), os.path.join(folder, "mariadb.sock")
    subprocess.run(["mariadb-install-db", "--no-defaults", "--auth-root-authentication-method=normal",
                    "--skip-test-db", "--datadir=" + data], check=True, capture_output=True)
    server = subprocess.Popen(["mariadbd", "--no-defaults", "--datadir=" + data, "--socket=" + sock,
                               "--skip-networking", "--innodb-buffer-pool-size=" + buffer_pool, "--user=root"],
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "mariadbd.log"), "w"))
    for _ in range(600):
        try:
            pymysql.connect(unix_socket=sock, user="root", autocommit=True).close()
            return server, sock
        except pymysql.err.OperationalError:
            time.sleep(0.1)
    server.terminate()
    raise SystemExit("mariadbd did not come up")
