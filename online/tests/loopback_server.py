#!/usr/bin/env python3
"""A scripted HTTP(S) server on 127.0.0.1 for the online services' tests.

    loopback_server.py DIR [CERT KEY]

Binds a free port, writes it to DIR/port and serves until it is killed. With
CERT and KEY (PEM files) it speaks TLS.

Answers come from DIR/routes.json, read again for every request, so a test can
change them between steps: {"/path": [answer, answer, ...]}. The n-th request
to a path gets the n-th answer; the last one answers every later request.
A path with a query matches its route without the query. Unknown paths get 404.
An answer is an object with any of:
  status   HTTP status (200)
  headers  {"Name": "value"} added to the response
  body     text of the body (UTF-8), or body_hex: its bytes in hexadecimal
  repeat   [text, count]: the body is text repeated count times
  endless  text sent again and again until the client goes
  drip     [text, interval]: the body's bytes one at a time, interval seconds apart
  delay    seconds of silence before the answer
  hold     a file name in DIR: no answer until that file exists (at most
           300 s), so that a test answers when it is ready, not after a
           guessed time
  raw      text written to the socket as it is, in place of a response
  trailers [text, line]: an HTTP/1.1 answer whose chunked body is text,
           followed by the trailer line (CRLF added) again and again until
           the client goes

Every request is recorded before it is answered, in DIR/requests/<n>/ (n from
1): method, path, headers ("Name: value" lines), body; a multipart/form-data
body is also parsed with the email package into part-<i>.name, .filename and
.type (absent when the part has none) and part-<i>.bin. The folder appears
whole (it is renamed into place).
"""

import email.parser
import email.policy
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

DIR = sys.argv[1]
lock = threading.Lock()
counts = {}
sequence = [0]


def load_routes():
    try:
        with open(os.path.join(DIR, "routes.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def record(handler, body):
    with lock:
        sequence[0] += 1
        number = sequence[0]
    tmp = os.path.join(DIR, "requests", ".tmp-%d" % number)
    os.makedirs(tmp)
    write(os.path.join(tmp, "method"), handler.command.encode())
    write(os.path.join(tmp, "path"), handler.path.encode("latin-1"))
    headers = "".join("%s: %s\n" % (k, v) for k, v in handler.headers.items())
    write(os.path.join(tmp, "headers"), headers.encode("latin-1", "replace"))
    write(os.path.join(tmp, "body"), body)
    content_type = handler.headers.get("Content-Type", "")
    if content_type.startswith("multipart/form-data"):
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
        if message.is_multipart():
            for i, part in enumerate(message.iter_parts()):
                name = part.get_param("name", header="content-disposition")
                filename = part.get_param("filename", header="content-disposition")
                if name is not None:
                    write(os.path.join(tmp, "part-%d.name" % i), str(name).encode("utf-8", "surrogateescape"))
                if filename is not None:
                    write(os.path.join(tmp, "part-%d.filename" % i),
                          str(filename).encode("utf-8", "surrogateescape"))
                if part.get("Content-Type") is not None:
                    write(os.path.join(tmp, "part-%d.type" % i), str(part.get("Content-Type")).encode())
                write(os.path.join(tmp, "part-%d.bin" % i), part.get_payload(decode=True) or b"")
    os.rename(tmp, os.path.join(DIR, "requests", str(number)))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        record(self, body)
        path = self.path.split("?", 1)[0]
        answers = load_routes().get(path)
        with lock:
            n = counts.get(path, 0)
            counts[path] = n + 1
        if not answers:
            answers = [{"status": 404, "body": "no such page"}]
        a = answers[min(n, len(answers) - 1)]
        if "delay" in a:
            time.sleep(a["delay"])
        if "hold" in a:
            release = os.path.join(DIR, a["hold"])
            deadline = time.monotonic() + 300
            while not os.path.exists(release) and time.monotonic() < deadline:
                time.sleep(0.05)
        if "trailers" in a:
            body, line = (t.encode("utf-8") for t in a["trailers"])
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                self.wfile.write(b"%x\r\n%s\r\n0\r\n" % (len(body), body))
                endless = (line + b"\r\n") * 4096
                while True:
                    self.wfile.write(endless)
            except OSError:
                pass
            return
        if "raw" in a:
            self.wfile.write(a["raw"].encode("latin-1"))
            self.wfile.flush()
            return
        self.send_response(a.get("status", 200))
        for k, v in a.get("headers", {}).items():
            self.send_header(k, v)
        if "body_hex" in a:
            data = bytes.fromhex(a["body_hex"])
        elif "repeat" in a:
            data = a["repeat"][0].encode("utf-8") * a["repeat"][1]
        else:
            data = a.get("body", "").encode("utf-8")
        streamed = "endless" in a or "drip" in a
        if not streamed:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            if "endless" in a:
                chunk = a["endless"].encode("utf-8") * 4096
                while True:
                    self.wfile.write(chunk)
            elif "drip" in a:
                for b in a["drip"][0].encode("utf-8"):
                    self.wfile.write(bytes([b]))
                    self.wfile.flush()
                    time.sleep(a["drip"][1])
            else:
                self.wfile.write(data)
        except OSError:
            pass

    do_GET = answer
    do_POST = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    os.makedirs(os.path.join(DIR, "requests"), exist_ok=True)
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = os.path.join(DIR, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, os.path.join(DIR, "port"))
    server.serve_forever()


main()
