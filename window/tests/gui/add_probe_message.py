#!/usr/bin/python3
"""Adds one message to a generated manifest whose HTML body names a remote
picture and carries a script: the preview must show the text, never fetch
the picture and never run the script. Adds three more whose subjects and
bodies are Chinese, Arabic and emoji, which the list and the preview must
draw.

Usage: add_probe_message.py MANIFEST PICTURE_URL
"""
import copy
import json
import sys

manifest, url = sys.argv[1], sys.argv[2]
with open(manifest, encoding="utf-8") as f:
    data = json.load(f)
folder = data["root"]["folders"][0]
probe = copy.deepcopy(folder["messages"][0])
probe.pop("bodyPlain", None)
probe["subject"] = "Preview probe"
probe["bodyHtml"] = ('<html><body><p>Remote picture below</p><img src="%s" width="20" height="20">'
                     '<img src="%s?second"><p id="s">Scripts stay off</p>'
                     '<script>document.getElementById("s").textContent = "A script ran";</script>'
                     '</body></html>' % (url, url))
folder["messages"].append(probe)
for subject, body in (("Scripts \u4e2d\u6587\u4e3b\u9898 \u6d4b\u8bd5", "\u4f60\u597d\uff0c\u4e16\u754c"),
                      ("Scripts \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
                       "\u0647\u0630\u0647 \u0631\u0633\u0627\u0644\u0629 \u0639\u0631\u0628\u064a\u0629"),
                      ("Scripts party \U0001F389\U0001F600", "Cake \U0001F382 and coffee \u2615")):
    message = copy.deepcopy(folder["messages"][0])
    message.pop("bodyHtml", None)
    message["subject"] = subject
    message["bodyPlain"] = body
    folder["messages"].append(message)
with open(manifest, "w", encoding="utf-8") as f:
    json.dump(data, f, ensure_ascii=False)
print(folder["name"])
