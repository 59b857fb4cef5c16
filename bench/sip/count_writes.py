#!/usr/bin/env python3
"""Counts the files written under a folder while it runs, through inotify,
so the daemon under load is not slowed by tracing.

    count_writes.py DIR OUT.json      (stops on SIGTERM or SIGINT)

Writes {"closed": n, "modified": n, "by_folder": {folder: [closed, modified]}}:
"closed" counts files closed after being opened for writing (one per whole
row-file write, however many write calls it took), "modified" counts the
write calls themselves (appends to an index or log file show up here).
Folders created while it runs are watched from their creation on."""
import ctypes
import json
import os
import select
import signal
import struct
import sys

IN_MODIFY = 0x00000002
IN_CLOSE_WRITE = 0x00000008
IN_CREATE = 0x00000100
IN_MOVED_TO = 0x00000080
IN_ISDIR = 0x40000000
IN_Q_OVERFLOW = 0x00004000
IN_NONBLOCK = 0o4000

libc = ctypes.CDLL("libc.so.6", use_errno=True)


def main():
    root, out = sys.argv[1], sys.argv[2]
    fd = libc.inotify_init1(IN_NONBLOCK)
    if fd < 0:
        sys.exit("inotify_init1 failed")
    watches = {}

    def watch(path):
        wd = libc.inotify_add_watch(fd, path.encode(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO)
        if wd >= 0:
            watches[wd] = path

    for dirpath, _, _ in os.walk(root):
        watch(dirpath)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    closed = modified = overflow = 0
    by_folder = {}
    by_file = {}
    # Tell the starter we are watching.
    open(out + ".ready", "w").close()
    while not stop:
        try:
            ready, _, _ = select.select([fd], [], [], 0.2)
        except InterruptedError:
            continue
        if not ready:
            continue
        try:
            data = os.read(fd, 1 << 20)
        except BlockingIOError:
            continue
        i = 0
        while i + 16 <= len(data):
            wd, mask, _, length = struct.unpack_from("iIII", data, i)
            name = data[i + 16:i + 16 + length].rstrip(b"\0").decode(errors="replace")
            i += 16 + length
            if mask & IN_Q_OVERFLOW:
                overflow += 1
                continue
            folder = os.path.relpath(watches.get(wd, root), root)
            if mask & IN_ISDIR:
                if mask & (IN_CREATE | IN_MOVED_TO):
                    watch(os.path.join(watches.get(wd, root), name))
                continue
            counts = by_folder.setdefault(folder, [0, 0])
            if mask & IN_CLOSE_WRITE:
                closed += 1
                counts[0] += 1
                key = os.path.join(folder, name)
                by_file[key] = by_file.get(key, 0) + 1
            if mask & IN_MODIFY:
                modified += 1
                counts[1] += 1
    json.dump({"closed": closed, "modified": modified, "overflow": overflow, "by_folder": by_folder,
               "top_files": sorted(by_file.items(), key=lambda kv: -kv[1])[:20]},
              open(out, "w"), indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
