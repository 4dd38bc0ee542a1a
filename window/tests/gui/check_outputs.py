#!/usr/bin/python3
"""Checks a duplicate run's outputs with readers of our own choosing, not
the program's: readpst reads the source, the cleaned archive and the
duplicates archive, and pffexport must agree with it on every message of
the two the run wrote (the source, made by our writer from a generated
manifest, is read back by both readers in the writer's own tests).
The cleaned archive and the duplicates archive together hold exactly the
source's messages, the duplicates archive holds exactly the known number of
duplicates and each of them has its original in the cleaned archive; the
report lists every group with one kept and its removed messages.

Usage: check_outputs.py SOURCE CLEANED DUPLICATES REPORT EXPECTED_DUPLICATES
"""
import collections
import csv
import email.parser
import email.policy
import io
import os
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def readpst_messages(pst, work):
    out = os.path.join(work, "readpst")
    os.makedirs(out)
    # One job: readpst's parallel jobs number their files racily and lose some.
    subprocess.run(["readpst", "-j", "0", "-q", "-e", "-o", out, pst], check=True)
    found = []
    # The header block is all that is compared: parsing the bodies too took
    # six times as long.
    parser = email.parser.BytesHeaderParser(policy=email.policy.default)
    for root, _, files in os.walk(out):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                message = parser.parse(f)
            found.append((str(message["subject"] or ""), message["from"].addresses[0].addr_spec.lower()))
    return collections.Counter(found)


def pffexport_messages(pst, work):
    out = os.path.join(work, "pff")
    subprocess.run(["pffexport", "-q", "-t", out, pst], check=True, stdout=subprocess.DEVNULL)
    found = []
    for root, _, files in os.walk(out + ".export"):
        if "OutlookHeaders.txt" not in files or not os.path.basename(root).startswith("Message"):
            continue
        fields = {}
        with open(os.path.join(root, "OutlookHeaders.txt"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition(":")
                fields.setdefault(key, value.strip("\t"))
        found.append((fields.get("Subject", ""), fields.get("Sender email address", "").lower()))
    return collections.Counter(found)


def read(pst, cross_check=True):
    """The messages by readpst, after pffexport has found the same number
    from the same senders where `cross_check` asks for it. (pffexport's
    subjects are not compared: it decodes characters beyond the Basic
    Multilingual Plane wrongly.)"""
    with tempfile.TemporaryDirectory() as work:
        by_readpst = readpst_messages(pst, work)
        if not cross_check:
            return by_readpst
        by_pff = pffexport_messages(pst, work)
    senders = lambda counter: collections.Counter(s for (_, s), n in counter.items() for _ in range(n))
    if senders(by_readpst) != senders(by_pff):
        fail("readpst and pffexport disagree on %s: %d / %d messages" %
             (pst, sum(by_readpst.values()), sum(by_pff.values())))
    return by_readpst


def main(source, cleaned, duplicates, report, expected):
    expected = int(expected)
    src, kept, gone = read(source, cross_check=False), read(cleaned), read(duplicates)
    if kept + gone != src:
        fail("cleaned + duplicates differ from the source: %r / %r" % (src - (kept + gone), (kept + gone) - src))
    if sum(gone.values()) != expected:
        fail("the duplicates archive holds %d messages, not %d" % (sum(gone.values()), expected))
    if any(n > 1 for n in kept.values()):
        fail("the cleaned archive still has duplicates: %r" % [m for m, n in kept.items() if n > 1])
    if any(m not in kept for m in gone):
        fail("a removed message has no original in the cleaned archive")
    print("archives: source %d, cleaned %d, duplicates %d messages; readpst and pffexport agree on the outputs"
          % (sum(src.values()), sum(kept.values()), sum(gone.values())))

    with open(report, "rb") as f:
        data = f.read()
    if not data.startswith(b"\xef\xbb\xbffolder,subject,from,date,group_key_hash,action\r\n"):
        fail("the report does not begin with its byte-order mark and header")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))[1:]
    groups = collections.defaultdict(collections.Counter)
    for row in rows:
        if len(row) != 6 or row[5] not in ("kept", "removed") or len(row[4]) != 16:
            fail("bad report line %r" % row)
        groups[row[4]][row[5]] += 1
    removed = sum(g["removed"] for g in groups.values())
    if removed != expected or any(g["kept"] != 1 or g["removed"] < 1 for g in groups.values()):
        fail("the report's groups are wrong: %d removed, %r" % (removed, dict(groups)))
    reported = collections.Counter(row[1] for row in rows if row[5] == "removed")
    gone_subjects = collections.Counter()
    for (subject, _), n in gone.items():
        gone_subjects[subject] += n
    if reported != gone_subjects:
        fail("the report's removed subjects differ from the duplicates archive")
    print("report: %d groups, %d removed" % (len(groups), removed))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        fail(__doc__)
    main(*sys.argv[1:])
