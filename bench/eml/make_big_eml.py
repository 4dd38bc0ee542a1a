"""Writes the benchmark message with Python's email package: an HTML body
that shows 200 inline pictures by cid, and 10 attachments, about 50 MiB in
all. Deterministic: the bytes come from a seeded generator."""
import random
import sys
from email.message import EmailMessage
from email.policy import default

out = sys.argv[1]
rng = random.Random(20240305)
msg = EmailMessage()
msg["From"] = "Bench Sender <sender@example.org>"
msg["To"] = "Bench Reader <reader@example.org>"
msg["Subject"] = "Benchmark message with 200 pictures"
msg["Date"] = "Tue, 05 Mar 2024 14:07:09 +0000"
msg.set_content("plain fallback\n")
rows = "".join(f'<p>Picture {i}: <img src="cid:pic{i}@bench"> some text around it.</p>\n' for i in range(200))
msg.add_alternative("<html><body>" + rows * 1 + "<p>" + "filler text " * 20000 + "</p></body></html>",
                    subtype="html")
html = msg.get_payload()[1]
for i in range(200):
    html.add_related(rng.randbytes(150 * 1024), maintype="image", subtype="png", cid=f"<pic{i}@bench>")
for i in range(10):
    msg.add_attachment(rng.randbytes(700 * 1024), maintype="application", subtype="octet-stream",
                       filename=f"attachment-{i}.bin")
with open(out, "wb") as f:
    f.write(msg.as_bytes(policy=default))
