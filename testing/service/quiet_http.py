"""What every simulated service builds on: a request handler (HTTP/1.1, no
access log on stderr, one call that answers with a whole body), a threaded
server that keeps quiet about clients hanging up early, the reader of the
"--name=value" options a module takes, and the one writer of log lines."""
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Every module of the simulator runs in one process and logs on the same
# stdout from its servers' threads. print() writes the text and its newline
# in two writes, so two threads printing at once could join two lines into
# one and leave an empty one, which a test reads as the end of the log.
# One lock for the whole process keeps each line whole.
say_lock = threading.Lock()


def say(text):
    """Writes text as one whole line on stdout, at once."""
    with say_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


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
