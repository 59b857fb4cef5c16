#!/usr/bin/env python3
"""Checks voice-quality session reports against the RFC 6035 grammar
(section 4.2: VQSessionReport, LocalMetrics, RemoteMetrics and their
metric lines). Prints one line per file: "ok" and the sections with their
line names, or the first error."""
import re
import sys

NUM = r"\d+"
DEC = r"\d+(\.\d+)?"
STAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z"
IP = r"(\d{1,3}(\.\d{1,3}){3}|\[[0-9A-Fa-f:.]+\])"
HEX = r"0x[0-9a-f]{8}"

# Parameters every known line may carry (RFC 6035 4.2, 4.3).
PARAMS = {
    "Timestamps": {"START": STAMP, "STOP": STAMP},
    "SessionDesc": {"PT": NUM, "PD": r"[A-Za-z0-9.-]+", "SR": NUM, "FD": NUM, "FO": NUM,
                    "FPP": NUM, "PPS": NUM, "FMTP": r"\S+", "PLC": r"[0-4]", "SSUP": r"\S+"},
    "LocalAddr": {"IP": IP, "PORT": NUM, "SSRC": HEX},
    "RemoteAddr": {"IP": IP, "PORT": NUM, "SSRC": HEX},
    "JitterBuffer": {"JBA": r"[0-3]", "JBR": NUM, "JBN": NUM, "JBM": NUM, "JBX": NUM},
    "PacketLoss": {"NLR": DEC, "JDR": DEC},
    "BurstGapLoss": {"BLD": DEC, "BD": NUM, "GLD": DEC, "GD": NUM, "GMIN": NUM},
    "Delay": {"RTD": NUM, "ESD": NUM, "SOWD": NUM, "IAJ": NUM, "MAJ": NUM},
    "Signal": {"SL": r"-?\d+", "NL": r"-?\d+", "RERL": NUM},
    "QualityEst": {"RLQ": NUM, "RCQ": NUM, "EXTRI": NUM, "MOSLQ": DEC, "MOSCQ": DEC,
                   "QoEEstAlg": r"\S+"},
}
FREE = {"CallID", "FromID", "ToID", "OrigID", "LocalGroup", "RemoteGroup", "LocalMAC",
        "RemoteMAC", "DialogID"}


def check_params(name, value):
    allowed = PARAMS[name]
    for item in value.split(" "):
        if "=" not in item:
            return "%s: item without '=': %r" % (name, item)
        key, val = item.split("=", 1)
        if key not in allowed:
            return "%s: unknown parameter %s" % (name, key)
        if not re.fullmatch(allowed[key], val):
            return "%s: bad %s value %r" % (name, key, val)
    return None


def check(text):
    if not text.endswith("\r\n"):
        return "does not end in CRLF"
    lines = text[:-2].split("\r\n")
    if lines[0] != "VQSessionReport: CallTerm":
        return "bad first line %r" % lines[0]
    if len(lines) < 2 or lines[1] != "LocalMetrics:":
        return "no LocalMetrics"
    sections = [["LocalMetrics"]]
    for line in lines[2:]:
        if line == "RemoteMetrics:":
            if len(sections) != 1:
                return "second RemoteMetrics"
            sections.append(["RemoteMetrics"])
            continue
        m = re.fullmatch(r"([A-Za-z][A-Za-z0-9-]*):(.*)", line)
        if not m:
            return "not a metric line: %r" % line
        name, value = m.group(1), m.group(2)
        if name in PARAMS:
            err = check_params(name, value)
            if err:
                return err
        elif name not in FREE and not name.startswith("x-"):
            return "unknown line %s" % name
        if value == "" and name not in ("x-SIPmetrics",) and not name.startswith("x-"):
            return "%s without value" % name
        sections[-1].append(name)
    local = sections[0]
    for required in ("CallID", "FromID", "ToID"):
        if required not in local:
            return "LocalMetrics lacks %s" % required
    return "ok " + " | ".join(",".join(s) for s in sections)


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        print(check(f.read().decode("utf-8", "replace")))
