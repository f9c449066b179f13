#!/usr/bin/python3
"""Splits each URL given on the command line with urllib and prints one line
per URL: scheme, host, port (0 when none), user, password (both unquoted),
and the path with query and fragment, tab-separated. The engine keeps "#"
and what follows in the path, so the fragment is put back."""

import sys
from urllib.parse import unquote, urlsplit

for url in sys.argv[1:]:
    parts = urlsplit(url)
    path = parts.path or "/"
    if parts.query:
        path += "?" + parts.query
    if parts.fragment:
        path += "#" + parts.fragment
    fields = [parts.scheme, parts.hostname or "", str(parts.port or 0),
              unquote(parts.username or ""), unquote(parts.password or ""), path]
    print("\t".join(fields))
