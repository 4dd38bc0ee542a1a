#!/usr/bin/python3
"""Adds one message to a generated manifest whose HTML body names a remote
picture and carries a script: the preview must show the text, never fetch
the picture and never run the script.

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
with open(manifest, "w", encoding="utf-8") as f:
    json.dump(data, f, ensure_ascii=False)
print(folder["name"])
