# The fields the corpus test compares, as Python's email package
# (policy.default) reads each message of a folder: one line per field,
# "file<TAB>field<TAB>base64 of the UTF-8 value".
import base64
import email
import hashlib
import os
import re
import sys
from email import policy


def mailbox_text(header):
    if header is None:
        return ""
    shown = []
    for address in header.addresses:
        name, spec = address.display_name, address.addr_spec
        if spec == "<>":
            spec = ""
        if name and spec:
            shown.append(f"{name} <{spec}>")
        elif name:
            shown.append(name)
        elif spec:
            shown.append(f"<{spec}>")
        else:
            shown.append("")
    return ", ".join(shown)


def body_text(message):
    part = message.get_body(preferencelist=("plain", "html"))
    if part is None:
        return "", None
    try:
        return part.get_content(), part
    except Exception:
        return "", part


def files(message, skip, cids):
    """Every part a reader must be offered: attachments, parts with a file
    name, parts that are not text, messages attached (not looked into);
    pictures the HTML body shows by cid: are shown, not listed."""
    found = []

    def walk(part):
        if part.get_content_type() == "message/rfc822":
            found.append(f"{part.get_filename() or ''}:message")
            return
        if part.is_multipart():
            for child in part.iter_parts():
                walk(child)
            return
        if any(part is s for s in skip):
            return
        content_id = (part.get("Content-ID") or "").strip().strip("<>")
        if content_id and content_id in cids:
            return
        name = part.get_filename() or ""
        if not (part.is_attachment() or name or part.get_content_maintype() != "text"):
            return
        data = part.get_payload(decode=True) or b""
        found.append(f"{name}:{hashlib.sha256(data).hexdigest()}")

    walk(message)
    return "\n".join(found)


def fields(path):
    # From the bytes, not through a text-mode file, whose newline
    # translation would turn every CRLF of a part into LF.
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=policy.default)
    text, part = body_text(message)
    html = message.get_body(preferencelist=("html",))
    skip = [p for p in (part, html) if p is not None]
    cids = set()
    if html is not None:
        try:
            cids = set(re.findall(r"cid:([^\"'\s)>]+)", html.get_content()))
        except Exception:
            pass
    date = ""
    try:
        header = message["date"]
        if header is not None and header.datetime is not None:
            # A zone of "-0000" or one Python does not know gives a time
            # without offset, which is UTC time.
            date = header.datetime.strftime("%a, %d %b %Y %H:%M:%S ")
            date += header.datetime.strftime("%z") if header.datetime.tzinfo else "+0000"
    except Exception:
        pass
    return {
        "subject": str(message["subject"] or ""),
        "from": mailbox_text(message["from"]),
        "to": mailbox_text(message["to"]),
        "cc": mailbox_text(message["cc"]),
        "date": date,
        "text": text,
        "files": files(message, skip, cids),
    }


def main(folder):
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".eml"):
            continue
        for field, value in fields(os.path.join(folder, name)).items():
            encoded = base64.b64encode(value.encode("utf-8", "surrogateescape")).decode()
            sys.stdout.write(f"{name}\t{field}\t{encoded}\n")


main(sys.argv[1])
