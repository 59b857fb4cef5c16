#!/usr/bin/env python3
"""A document-database server stand-in speaking the MongoDB wire protocol,
written from the protocol's public documentation; BSON by python3-bson.

usage: mongodb_responder.py [PORT] [quiet]    (PORT 0 or none: a free port)
Listens on 127.0.0.1 and prints "port N". Then, unless quiet, per message
received:
  msg CONN OPCODE REQUEST_ID JSON
CONN counts connections from 1, JSON is the body document (OP_MSG kind 0
section, or OP_QUERY's query) with datetimes as {"$date": ms}, int64 as
{"$int64": n} and everything else as JSON. A closed connection prints
"closed CONN".

How it answers, set by lines on standard input (at its end it goes on
serving) (each answered "ok LINE"):
  mode modern   OP_MSG gets {"ok": 1, "n": 1}; OP_QUERY gets an OP_REPLY
                {"ok": 0, "errmsg": "Unsupported OP_QUERY command: insert"}
                as servers since 5.1 do (the default)
  mode error    OP_MSG gets {"ok": 1, "n": 0, "writeErrors": [...]}
  mode silent   nothing is answered
  split         the next answer goes out in two writes
  extra         the next answer comes after a message of opcode 2012 and
                a reply to request 999999, all in one write
  drop          the next message is read and its connection closed unanswered
"""
import asyncio
import datetime
import json
import struct
import sys

import bson
from bson.int64 import Int64

OP_REPLY, OP_QUERY, OP_MSG = 1, 2004, 2013
state = {"mode": "modern", "split": False, "extra": False, "drop": False, "quiet": "quiet" in sys.argv[2:]}
connections = [0]
next_id = [1]


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def plain(value):
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, datetime.datetime):
        epoch = datetime.datetime(1970, 1, 1, tzinfo=value.tzinfo)
        return {"$date": int((value - epoch).total_seconds() * 1000 + 0.5)}
    if isinstance(value, Int64):
        return {"$int64": int(value)}
    return value


def message(opcode, response_to, body):
    next_id[0] += 1
    return struct.pack("<iiii", 16 + len(body), next_id[0], response_to, opcode) + body


def op_msg(response_to, document):
    return message(OP_MSG, response_to, struct.pack("<i", 0) + b"\x00" + bson.encode(document))


def op_reply(response_to, document):
    return message(OP_REPLY, response_to, struct.pack("<iqii", 0, 0, 0, 1) + bson.encode(document))


def body_document(opcode, body):
    if opcode == OP_MSG:
        # flagBits, then the kind-0 section.
        if len(body) > 5 and body[4] == 0:
            return bson.decode(body[5:5 + struct.unpack_from("<i", body, 5)[0]])
        return None
    if opcode == OP_QUERY:
        name_end = body.index(b"\x00", 4)
        at = name_end + 1 + 8
        return bson.decode(body[at:at + struct.unpack_from("<i", body, at)[0]])
    return None


def answer(opcode, request_id):
    if opcode == OP_QUERY:
        return op_reply(request_id, {"ok": 0.0, "errmsg": "Unsupported OP_QUERY command: insert",
                                     "code": 352, "codeName": "UnsupportedOpQueryCommand"})
    if state["mode"] == "error":
        return op_msg(request_id, {"n": 0, "writeErrors": [
            {"index": 0, "code": 11000, "errmsg": "E11000 duplicate key error"}], "ok": 1.0})
    return op_msg(request_id, {"n": 1, "ok": 1.0})


async def serve(reader, writer):
    connections[0] += 1
    conn = connections[0]
    try:
        while True:
            head = await reader.readexactly(16)
            length, request_id, _, opcode = struct.unpack("<iiii", head)
            body = await reader.readexactly(length - 16)
            doc = body_document(opcode, body)
            if not state["quiet"]:
                say("msg %d %d %d %s" % (conn, opcode, request_id, json.dumps(plain(doc))))
            if state["drop"]:
                state["drop"] = False
                break
            if state["mode"] == "silent":
                continue
            reply = answer(opcode, request_id)
            if state["extra"]:
                state["extra"] = False
                reply = message(2012, 0, b"\x01\x02\x03") + op_msg(999999, {"ok": 1.0}) + reply
            if state["split"]:
                state["split"] = False
                writer.write(reply[:7])
                await writer.drain()
                # Long enough that the client reads the first part alone.
                await asyncio.sleep(0.3)
                writer.write(reply[7:])
            else:
                writer.write(reply)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    writer.close()
    say("closed %d" % conn)


async def commands():
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            # Without commands it keeps serving until it is killed.
            await asyncio.get_running_loop().create_future()
        words = line.split()
        if words[:1] == ["mode"] and len(words) == 2:
            state["mode"] = words[1]
        elif words and words[0] in ("split", "extra", "drop"):
            state[words[0]] = True
        say("ok " + line.strip())


async def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 0
    server = await asyncio.start_server(serve, "127.0.0.1", port)
    say("port %d" % server.sockets[0].getsockname()[1])
    await commands()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
