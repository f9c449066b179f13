#!/usr/bin/python3
# Writes urljoin_cases.txt: base URL, Location, and the URL that Python's
# urllib.parse.urljoin resolves them to (fragment dropped, since it is never
# sent to a server). Run it from this folder to regenerate the table.
from urllib.parse import urljoin, urldefrag

bases = ["http://a.test/b/c/d;p?q", "http://a.test/cgi/get?id=1", "http://a.test:8080/x/y",
         "https://s.test/dir/file.zip", "http://a.test/"]
refs = ["g", "./g", "g/", "/g", "//h.test/g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x",
        "", ".", "./", "..", "../", "../g", "../..", "../../", "../../g", "../../../g",
        "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h",
        "download/a.zip", "/download/a.zip?k=v", "http://other.test/f.bin",
        "https://other.test:8443/p?q=1", "//other.test:81/z"]
with open("urljoin_cases.txt", "w") as out:
    for base in bases:
        for ref in refs:
            out.write("%s\t%s\t%s\n" % (base, ref, urldefrag(urljoin(base, ref))[0]))
