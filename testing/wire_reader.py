"""Reading a peer's byte stream in the pieces a wire format asks for.

The one reader the test doubles share: fixed-size fields and length-prefixed
messages (exact), and heads up to a marker such as an HTTP head's blank line
(until). Bytes that came after the piece asked for stay for the next read.
A peer that closes the connection before a piece is whole raises EOFError.
"""


class WireReader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("the peer closed the connection")
        self.buf += data

    def exact(self, n):
        """The next n bytes."""
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def until(self, marker):
        """The bytes before the next marker; the marker itself is consumed."""
        while marker not in self.buf:
            self._fill()
        head, _, self.buf = self.buf.partition(marker)
        return head
