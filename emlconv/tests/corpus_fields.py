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
    boxes = []
    for address in header.addresses:
        name, spec = address.display_name, address.addr_spec
        if spec == "<>":
            spec = ""
        if name and spec:
            boxes.append(f"{name} <{spec}>")
        elif name:
            boxes.append(name)
        elif spec:
            boxes.append(f"<{spec}>")
        else:
            boxes.append("")
    return ", ".join(boxes)


def shown(part, preferred):
    """The text parts a reader is shown, in order: every text/plain and
    text/html part that is not an attachment, wherever it is nested; of a
    multipart/alternative only the first alternative holding the preferred
    kind, else its first that shows any. Messages inside are not looked
    into."""
    if part.get_content_maintype() == "message":
        return []
    if part.is_multipart():
        children = [shown(child, preferred) for child in part.iter_parts()]
        if part.get_content_subtype() != "alternative":
            return [p for option in children for p in option]
        for option in children:
            if any(p.get_content_subtype() == preferred for p in option):
                return option
        return next((option for option in children if option), [])
    if part.is_attachment() or part.get_content_maintype() != "text":
        return []
    return [part] if part.get_content_subtype() in ("plain", "html") else []


def content(part):
    try:
        return part.get_content()
    except Exception:
        return ""


def files(message, skip, cids):
    """Every part a reader must be offered: attachments, parts with a file
    name, parts that are not text, messages attached (not looked into);
    the texts shown and pictures an HTML text shows by cid: are not
    listed."""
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
    texts = shown(message, "plain")
    pages = shown(message, "html")
    cids = set()
    for part in pages:
        if part.get_content_subtype() == "html":
            cids |= set(re.findall(r"cid:([^\"'\s)>]+)", content(part)))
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
        "text": "\n".join(content(part) for part in texts),
        "files": files(message, texts + pages, cids),
    }


def main(folder):
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".eml"):
            continue
        for field, value in fields(os.path.join(folder, name)).items():
            encoded = base64.b64encode(value.encode("utf-8", "surrogateescape")).decode()
            sys.stdout.write(f"{name}\t{field}\t{encoded}\n")


main(sys.argv[1])
