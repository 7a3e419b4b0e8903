#!/usr/bin/env python3
"""Status replies for snmpd_check.sh and the walk they must produce.

  snmpd_replies.py make DIR
      writes the reply files (first, second, exact, big, cut, nul, other,
      late)
  snmpd_replies.py check WALK DIR PORT=EXPECT...
      checks an `snmpwalk -On -Ox` output: exactly the given rows in
      column-major order (so each answer above the one before), and each
      row's 142 values as EXPECT says: a reply file in DIR (its values as
      the agent's reader takes them), "zero" (zeros and empty texts) or
      "any".

The expected values come from this file's own reading of a status text:
at most 5000 bytes are received, the text ends at its first zero byte, a
number is its leading decimal digits (saturating at 4294967295) followed by
one skipped character, a text skips one character, runs to the next double
quotation mark and skips two, and keeps at most 511 characters; a
datagram longer than 5000 bytes fails its receive and reads as silence.
"""
import os
import re
import sys

VIEW = ".1.3.6.1.4.1.32473.3"
TEXT_LIMIT = 511
DATAGRAM_LIMIT = 5000

# The kinds of the 142 fields in reply order: 'n' number, 't' text.
KINDS = "n" + "t" * 10 + "nnn" + ("tt" + "nnnn" + "tt" + "n" * 8) * 8
assert len(KINDS) == 142

NAMES = (["cpuUsage", "inputFile", "audioDevice", "videoDevice", "targetPlayer", "compatiblePlayers",
          "outputFile", "outputStream", "outputSdpFile", "clipDuration", "timeStamp", "clipSize",
          "totalBitRate", "streamCount"] +
         [f"{s}.{k}" for s in range(8) for k in
          ("audioCodecName", "audioCodecID", "audioBitRate", "audioFrequency", "audioLatency", "audioCPU",
           "videoCodecName", "videoCodecID", "videoTargetBitRate", "videoBitRate", "videoLatency",
           "videoCPU", "videoQualityIndex", "videoFpsAverage", "videoFpsMax", "videoFpsMin")])
assert len(NAMES) == 142


def read_reply(data):
    if len(data) > DATAGRAM_LIMIT:
        return [0 if k == "n" else b"" for k in KINDS]
    if b"\0" in data:
        data = data[:data.index(b"\0")]
    pos, end = 0, len(data)
    values = []
    for kind in KINDS:
        if kind == "n":
            value = 0
            while pos < end and 0x30 <= data[pos] <= 0x39:
                value = min(value * 10 + data[pos] - 0x30, 4294967295)
                pos += 1
            pos = min(pos + 1, end)
            values.append(value)
        else:
            pos = min(pos + 1, end)
            close = data.find(b'"', pos)
            close = end if close < 0 else close
            values.append(data[pos:close][:TEXT_LIMIT])
            pos = min(close + 2, end)
    return values


def compose(values):
    out = b""
    for kind, value in zip(KINDS, values):
        if kind == "n":
            out += str(value).encode() + b":"
        else:
            out += b'"' + value + b'":'
    return out


def sample(tag, base):
    """A well-formed reply whose every field tells where it came from."""
    values = []
    for i, (kind, name) in enumerate(zip(KINDS, NAMES)):
        values.append(base + i if kind == "n" else f"{tag}-{name}".encode())
    values[13] = 2  # streamCount
    return values


def make(folder):
    files = {}
    files["first"] = compose(sample("first", 1000))
    # Exactly 5000 bytes, read whole: a 600-character inputFile (511
    # kept) and a long text in stream 3 bring it to the size, so its last
    # field ends at the last byte.
    exact = sample("exact", 8000)
    exact[1] = b"e" * 600
    exact[14 + 3 * 16] += b"x" * (5000 - len(compose(exact)))
    files["exact"] = compose(exact)
    assert len(files["exact"]) == 5000
    # A line break and bytes above 0x7F travel through snmpd unchanged.
    second = sample("second", 2000)
    second[1] = b"/media/line\nbreak \xc3\xa9.avi"
    files["second"] = compose(second)
    files["other"] = compose(sample("other", 3000))
    files["late"] = compose(sample("late", 4000))
    # 6000 bytes: more than a producer may send, so the receive fails and
    # the producer counts as silent (as a datagram too long for the buffer
    # fails a receive on the original socket layer).
    big = sample("big", 5000)
    big[1] = b"i" * 600
    head = compose(big)
    pad = 6000 - len(head)
    big[14 + 3 * 16] = big[14 + 3 * 16] + b"p" * pad
    files["big"] = compose(big)
    assert len(files["big"]) == 6000
    # Ends after streamCount, as a producer whose text was cut would send.
    # A clipSize beyond 32 bits saturates.
    cut = sample("cut", 6000)[:14]
    cut[11] = 99999999999
    files["cut"] = compose(cut)
    # A zero byte in videoDevice ends the text there.
    nul = compose(sample("nul", 7000))
    at = nul.index(b"nul-videoDevice") + len(b"nul-vid")
    files["nul"] = nul[:at] + b"\0eo\0" + nul[at:]
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def parse_walk(text):
    entries = []
    for line in text.split("\n"):
        m = re.match(r"^(\.[0-9.]+) = (.*)$", line)
        if m:
            entries.append([m.group(1), m.group(2)])
        elif entries and line.strip():
            entries[-1][1] += " " + line.strip()
    return entries


def shown(value):
    """The value as the walk prints it with -Ox."""
    if isinstance(value, int):
        return f"Gauge32: {value}"
    if not value:
        return '""'
    return "Hex-STRING: " + " ".join(f"{b:02X}" for b in value)


def check(walk_file, expectations, folder):
    with open(walk_file, encoding="latin-1") as f:
        entries = parse_walk(f.read())
    ports = sorted(int(p) for p in expectations)
    errors = []
    wanted = [f"{VIEW}.1.1.{c}.{p}" for c in range(1, 143) for p in ports]
    got = [e[0] for e in entries]
    if got != wanted:
        errors.append(f"walk lists {len(got)} variables, expected {len(wanted)} (rows {ports}, column-major)")
        for i, (a, b) in enumerate(zip(got, wanted)):
            if a != b:
                errors.append(f"  first difference at {i}: {a} instead of {b}")
                break
        return errors
    values = {e[0]: re.sub(r"\s+", " ", e[1]).strip() for e in entries}
    for port_text, expect in expectations.items():
        port = int(port_text)
        if expect == "any":
            continue
        if expect == "zero":
            row = read_reply(b"")
        else:
            with open(os.path.join(folder, expect), "rb") as f:
                row = read_reply(f.read())
        for c in range(1, 143):
            oid = f"{VIEW}.1.1.{c}.{port}"
            if values[oid] != shown(row[c - 1]):
                errors.append(f"port {port} column {c} ({NAMES[c - 1]}): {values[oid][:80]!r}, "
                              f"expected {shown(row[c - 1])[:80]!r} ({expect})")
    return errors


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "check":
        expectations = dict(a.split("=", 1) for a in sys.argv[4:])
        errors = check(sys.argv[2], expectations, sys.argv[3])
        for e in errors[:20]:
            print(e)
        return 1 if errors else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
