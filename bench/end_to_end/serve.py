#!/usr/bin/env python3
"""Serves the files of one folder on 127.0.0.1, 30 ms late per response, ignoring the query string.
    serve.py FOLDER PORT_FILE [DELAY_S]
Writes the chosen port to PORT_FILE once listening; runs until killed."""

import http.server
import os
import sys
import time
import urllib.parse

folder, port_file = sys.argv[1], sys.argv[2]
delay = float(sys.argv[3]) if len(sys.argv) > 3 else 0.030


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        time.sleep(delay)
        path = urllib.parse.urlsplit(self.path).path
        name = os.path.basename(path)
        try:
            with open(os.path.join(folder, name), "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 128
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
