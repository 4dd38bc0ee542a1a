"""Writes test messages with Python's email package into a folder, and beside
each NAME.eml a NAME.expect file with what Python reads from it: one line per
field, "key<TAB>hex of the UTF-8 value". Keys: subject, from, to, text, html,
and att<N>name / att<N>data for each attachment in order."""
import sys
from email.message import EmailMessage
from email.headerregistry import Address
from email.policy import default

out = sys.argv[1]


def expect(name, msg):
    raw = msg.as_bytes(policy=default)
    with open(f"{out}/{name}.eml", "wb") as f:
        f.write(raw)
    from email import message_from_bytes
    back = message_from_bytes(raw, policy=default)
    fields = [("subject", str(back["Subject"] or "")),
              ("from", str(back["From"] or "")),
              ("to", str(back["To"] or ""))]
    text = back.get_body(("plain",))
    html = back.get_body(("html",))
    fields.append(("text", text.get_content() if text else ""))
    fields.append(("html", html.get_content() if html else ""))
    lines = [f"{k}\t{v.encode('utf-8').hex()}" for k, v in fields]
    for i, part in enumerate(back.iter_attachments()):
        lines.append(f"att{i}name\t{(part.get_filename() or '').encode('utf-8').hex()}")
        lines.append(f"att{i}data\t{part.get_payload(decode=True).hex()}")
    with open(f"{out}/{name}.expect", "w") as f:
        f.write("\n".join(lines) + "\n")


m = EmailMessage()
m["From"] = Address("Zoë Ämter", addr_spec="zoe@example.org")
m["To"] = [Address("Bob", addr_spec="bob@example.org"), Address("", addr_spec="carol@example.org")]
m["Subject"] = "Grüße aus Köln – naïve café"
m["Date"] = "Tue, 05 Mar 2024 14:07:09 -0130"
m.set_content("Привет, мир\nzweite Zeile\n", charset="windows-1251")
m.add_alternative("<p>Caf\u00e9 <b>bold</b></p>", subtype="html", charset="iso-8859-1")
m.add_attachment(b"\x00\x01binary\xff" * 50, maintype="application", subtype="octet-stream",
                 filename="données.bin")
m.add_attachment("plain attachment\n", filename="notes.txt")
expect("mixed", m)

m = EmailMessage()
m["From"] = "Ann <ann@example.org>"
m["To"] = "bob@example.org"
m["Subject"] = "quoted-printable text"
m.set_content("a long line " * 20 + "\nend=\n", cte="quoted-printable")
expect("qp", m)

m = EmailMessage()
m["From"] = Address("Ann", addr_spec="ann@example.org")
m["To"] = "bob@example.org"
m["Subject"] = "related"
m.set_content("fallback")
m.add_alternative('<p>pic <img src="cid:part1.logo"> and <img src="cid:part10.logo"></p>', subtype="html")
html = m.get_payload()[1]
html.add_related(b"\x89PNG\r\n\x1a\nfirst", maintype="image", subtype="png", cid="<part1.logo>")
html.add_related(b"\x89PNG\r\n\x1a\ntenth", maintype="image", subtype="png", cid="<part10.logo>")
expect("related", m)
