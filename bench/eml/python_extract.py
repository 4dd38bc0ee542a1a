"""The reference for the benchmark: Python's email package parses the
message and writes the same parts the renderer writes (the HTML body and
every inline picture) plus the attachments, into a folder. Given a folder
of messages, it does so for each .eml file, into a folder of its own."""
import os
import sys
from email import message_from_binary_file
from email.policy import default


def extract(path, out):
    with open(path, "rb") as f:
        msg = message_from_binary_file(f, policy=default)
    # The header fields the renderer's page shows, read as the renderer
    # reads them (parsed, encoded words decoded).
    for name in ("from", "to", "cc", "subject", "date"):
        try:
            str(msg[name] or "")
        except Exception:
            pass
    try:
        body = msg.get_body(("html", "plain"))
        text = body.get_content() if body else ""
    except Exception:
        text = ""
    with open(f"{out}/index.html", "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
    n = 0
    for part in msg.walk():
        if part.is_multipart() or part.get_content_maintype() == "text":
            continue
        n += 1
        with open(f"{out}/part_{n}.bin", "wb") as f:
            f.write(part.get_payload(decode=True) or b"")


path, out = sys.argv[1], sys.argv[2]
if os.path.isdir(path):
    for name in sorted(os.listdir(path)):
        if name.endswith(".eml"):
            os.makedirs(f"{out}/{name}", exist_ok=True)
            extract(f"{path}/{name}", f"{out}/{name}")
else:
    extract(path, out)
