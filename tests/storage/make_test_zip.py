#!/usr/bin/env python3
"""Writes a plain zip for the storage tests: make_test_zip.py OUT NAME[=deflate] ...

Every entry holds b"data:" followed by its name; names are stored exactly as given (zipfile does
not clean them on writing), so hostile names such as "../x" reach the package as they are. A
"\\xHH" in a name stands for that byte, for names with control characters. A name ending in "/"
is a folder entry, with no data, as general-purpose zip tools write them.
"""
import re
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w") as z:
    for arg in sys.argv[2:]:
        name, _, how = arg.partition("=")
        name = re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), name)
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_DEFLATED if how == "deflate" else zipfile.ZIP_STORED
        z.writestr(info, b"" if name.endswith("/") else b"data:" + name.encode() * 20)
