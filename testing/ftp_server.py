#!/usr/bin/python3
"""FTP server for the FTP pipe tests, on pyftpdlib (Debian's
python3-pyftpdlib). Listens on 127.0.0.1 on a port the system picks, prints
the port, and serves a folder.

Options:
  --root DIR            the folder served at "/" (required)
  --user NAME:PASSWORD  a user with read access (anonymous read access always)
  --no-rest             REST is answered 502 and FEAT does not offer it
  --pasv-host ADDR      PASV replies name ADDR instead of the server's address
                        (the server still listens on 127.0.0.1 only)
  --moved-dir FROM=TO   CWD FROM answers "550 TO: No such file or directory."
  --refuse CMD          CMD (SIZE, MLST, REST ...) is answered "502 Command not
                        implemented." and FEAT does not offer it
  --stall CMD           CMD is never answered (the control connection stays open)
  --rate BYTES          each data connection sends at most BYTES a second
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--pasv-host")
    parser.add_argument("--moved-dir", action="append", default=[])
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--rate", type=int, default=0)
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root)
    for entry in args.user:
        name, _, password = entry.partition(":")
        authorizer.add_user(name, password, args.root, perm="elr")
    moved = dict(entry.split("=", 1) for entry in args.moved_dir)
    refused = {cmd.upper() for cmd in args.refuse}
    if args.no_rest:
        refused.add("REST")
    stalled = {cmd.upper() for cmd in args.stall}

    class Handler(FTPHandler):
        def ftp_CWD(self, path):
            asked = self.fs.fs2ftp(path)  # pyftpdlib hands over the real path
            for src, dst in moved.items():
                if asked.rstrip("/") == src.rstrip("/"):
                    self.respond("550 %s: No such file or directory." % dst)
                    return
            return FTPHandler.ftp_CWD(self, path)

        def pre_process_command(self, line, cmd, arg):
            if cmd in stalled:
                return  # read and never answered
            if cmd in refused:
                self.respond("502 Command not implemented.")
                return
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        if refused:
            def ftp_FEAT(self, line):
                features = ["MDTM", "MLST type*;size*;modify*;", "REST STREAM", "SIZE", "TVFS",
                            "UTF8"]
                kept = [f for f in features if f.split(" ")[0] not in refused]
                self.push("211-Features supported:\r\n")
                self.push("".join(" %s\r\n" % f for f in kept))
                self.respond("211 End FEAT.")

    Handler.authorizer = authorizer
    if args.rate:
        class Throttled(ThrottledDTPHandler):
            write_limit = args.rate
        Handler.dtp_handler = Throttled
    Handler.auth_failed_timeout = 0
    if args.pasv_host:
        Handler.masquerade_address = args.pasv_host
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    sys.exit(main())
