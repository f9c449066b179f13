"""What every simulated service builds on: a request handler (HTTP/1.1, no
access log on stderr, one call that answers with a whole body), a threaded
server that keeps quiet about clients hanging up early, and the reader of
the "--name=value" options a module takes."""
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class QuietHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hung up early is part of the tests


def take_options(args, opts):
    """Sets opts[name] from each "--name=value" in args; a name opts does not
    hold is refused."""
    for arg in args:
        name, _, value = arg[2:].partition("=")
        if name not in opts:
            raise ValueError("unknown option " + arg)
        opts[name] = value
