#!/usr/bin/env python3
"""Writes a plain zip for the storage tests: make_test_zip.py OUT NAME[=deflate] ...

Every entry holds b"data:" followed by its name; names are stored exactly as given (zipfile does
not clean them on writing), so hostile names such as "../x" reach the package as they are.
"""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w") as z:
    for arg in sys.argv[2:]:
        name, _, how = arg.partition("=")
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_DEFLATED if how == "deflate" else zipfile.ZIP_STORED
        z.writestr(info, b"data:" + name.encode() * 20)
