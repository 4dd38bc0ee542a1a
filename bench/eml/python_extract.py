"""The reference for the benchmark: Python's email package parses the
message and writes the same parts the renderer writes (the HTML body and
every inline picture) plus the attachments, into a folder."""
import sys
from email import message_from_binary_file
from email.policy import default

path, out = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    msg = message_from_binary_file(f, policy=default)
body = msg.get_body(("html", "plain"))
with open(f"{out}/index.html", "w", encoding="utf-8") as f:
    f.write(body.get_content() if body else "")
n = 0
for part in msg.walk():
    if part.is_multipart() or part.get_content_maintype() == "text":
        continue
    n += 1
    with open(f"{out}/part_{n}.bin", "wb") as f:
        f.write(part.get_payload(decode=True))
