"""Read access to a scene layer package (a ZIP64 archive of stored entries closed by a hash
index) or to the same layout extracted into a folder, written from the ZIP application note.

Nothing here trusts the bytes: every offset and size is checked against the file before it is
used, and every problem becomes a finding instead of an exception.
"""

import hashlib
import mmap
import os
import struct
import zlib

HASH_INDEX_NAME = "@specialIndexFileHASH128@"
INDEX_RECORD_SIZE = 24

_LOCAL_SIG = 0x04034B50
_CENTRAL_SIG = 0x02014B50
_END_SIG = 0x06054B50
_ZIP64_END_SIG = 0x06064B50
_ZIP64_LOCATOR_SIG = 0x07064B50
_LOCAL_SIZE = 30
_CENTRAL_SIZE = 46
_END_SIZE = 22
_ZIP64_END_SIZE = 56
_ZIP64_LOCATOR_SIZE = 20
_MARK32 = 0xFFFFFFFF
_MARK16 = 0xFFFF

# What a gzip resource may inflate to: far above any real resource, low enough that a hostile
# stream cannot take the machine's memory.
MAX_INFLATED = 1 << 31


class Findings:
    """The problems found, each tied to the entry (or document) it is about."""

    def __init__(self):
        self.items = []

    def add(self, entry, message):
        self.items.append((entry, message))

    def __len__(self):
        return len(self.items)


def gunzip(data):
    """The inflated bytes of one gzip member, or None when the stream is damaged, truncated,
    followed by other bytes or larger than MAX_INFLATED."""
    d = zlib.decompressobj(16 + zlib.MAX_WBITS)
    try:
        out = d.decompress(data, MAX_INFLATED)
    except zlib.error:
        return None
    if not d.eof or d.unconsumed_tail or d.unused_data:
        return None
    return out


def name_problem(name):
    """Why an entry name could leave the layer's root or not be one, or None when it is sound."""
    if not name:
        return "empty name"
    if any(ord(c) < 0x20 or c == "\x7f" for c in name):
        return "control character in the name"
    if name.startswith("/") or "\\" in name:
        return "absolute name or backslash"
    segments = name.split("/")
    if ":" in segments[0]:
        return "drive prefix"
    if any(s in ("", ".", "..") for s in segments):
        return "empty, '.' or '..' segment"
    return None


def index_key(digest):
    """Sort key of an index record: the digest as two little-endian 64-bit words, the first
    eight bytes compared first (the order the package readers binary-search)."""
    lo, hi = struct.unpack_from("<QQ", digest)
    return (lo, hi)


class Entry:
    __slots__ = ("name", "method", "crc", "size", "packed", "offset", "data_at")

    def __init__(self, name, method, crc, size, packed, offset):
        self.name = name
        self.method = method
        self.crc = crc
        self.size = size
        self.packed = packed
        self.offset = offset
        self.data_at = None


class Package:
    """A package file: its central directory, checked, and the entries' bytes by name."""

    is_folder = False

    def __init__(self, path, findings):
        self.path = path
        self.findings = findings
        self.entries = {}  # name -> Entry (the first of repeated names)
        self.ordered = []  # every Entry in central-directory order
        self._file = open(path, "rb")
        size = os.fstat(self._file.fileno()).st_size
        self._map = mmap.mmap(self._file.fileno(), 0, access=mmap.ACCESS_READ) if size else b""
        self.ok = self._read_directory()
        if self.ok:
            self._check_entries()
            self._check_hash_index()

    def close(self):
        if isinstance(self._map, mmap.mmap):
            self._map.close()
        self._file.close()

    # --- the archive -------------------------------------------------------------------------

    def _fail(self, message):
        self.findings.add("(archive)", message)
        return False

    def _read_directory(self):
        m = self._map
        n = len(m)
        if n < _END_SIZE:
            return self._fail("not a ZIP archive: %d bytes" % n)
        start = max(0, n - _END_SIZE - 0xFFFF)
        end_at = m.rfind(struct.pack("<I", _END_SIG), start, n - _END_SIZE + 4)
        if end_at < 0:
            return self._fail("no end of central directory record")
        (_, disk, cd_disk, count_disk, count16, cd_size32, cd_at32, comment) = struct.unpack_from(
            "<IHHHHIIH", m, end_at)
        if end_at + _END_SIZE + comment != n:
            self.findings.add("(archive)", "bytes after the end of central directory record")
        count, cd_size, cd_at = count16, cd_size32, cd_at32
        locator_at = end_at - _ZIP64_LOCATOR_SIZE
        if locator_at >= 0 and struct.unpack_from("<I", m, locator_at)[0] == _ZIP64_LOCATOR_SIG:
            _, _, z64_at, _ = struct.unpack_from("<IIQI", m, locator_at)
            if z64_at > locator_at - _ZIP64_END_SIZE or \
                    struct.unpack_from("<I", m, z64_at)[0] != _ZIP64_END_SIG:
                return self._fail("the ZIP64 locator does not point at a ZIP64 end record")
            (_, _, _, _, _, _, z_disk_count, count, cd_size, cd_at) = struct.unpack_from(
                "<IQHHIIQQQQ", m, z64_at)
            if z_disk_count != count:
                self.findings.add("(archive)", "ZIP64 end record: entry counts differ")
            if count16 != _MARK16 and count16 != count:
                self.findings.add("(archive)", "end record counts %d entries, ZIP64 record %d" % (count16, count))
            directory_end = z64_at
        else:
            self.findings.add("(archive)", "no ZIP64 end of central directory record")
            directory_end = end_at
        if disk != 0 or cd_disk != 0:
            return self._fail("a multi-disk archive")
        if cd_at > directory_end or cd_size != directory_end - cd_at:
            return self._fail("central directory at %d, %d bytes, does not end at the end records" % (cd_at, cd_size))
        at = cd_at
        for _ in range(count):
            if at + _CENTRAL_SIZE > directory_end or struct.unpack_from("<I", m, at)[0] != _CENTRAL_SIG:
                return self._fail("central directory record at %d is damaged or missing" % at)
            (_, _, _, flags, method, _, _, crc, packed, size, name_len, extra_len, comment_len, disk_start,
             _, _, offset) = struct.unpack_from("<IHHHHHHIIIHHHHHII", m, at)
            fields_end = at + _CENTRAL_SIZE + name_len + extra_len + comment_len
            if fields_end > directory_end:
                return self._fail("central directory record at %d runs past the directory" % at)
            raw = bytes(m[at + _CENTRAL_SIZE:at + _CENTRAL_SIZE + name_len])
            try:
                name = raw.decode("utf-8")
            except UnicodeDecodeError:
                name = raw.decode("cp437")
                self.findings.add(name, "entry name is not UTF-8")
            extra = m[at + _CENTRAL_SIZE + name_len:at + _CENTRAL_SIZE + name_len + extra_len]
            size, packed, offset = self._zip64_values(name, extra, size, packed, offset)
            if flags & 1:
                self.findings.add(name, "entry is encrypted")
            self.ordered.append(Entry(name, method, crc, size, packed, offset))
            at = fields_end
        if at != directory_end:
            self.findings.add("(archive)", "%d bytes after the last central directory record" % (directory_end - at))
        self.directory_at = cd_at
        return True

    def _zip64_values(self, name, extra, size, packed, offset):
        at = 0
        while at + 4 <= len(extra):
            tag, length = struct.unpack_from("<HH", extra, at)
            body = extra[at + 4:at + 4 + length]
            at += 4 + length
            if tag != 1:
                continue
            values = []
            for i in range(len(body) // 8):
                values.append(struct.unpack_from("<Q", body, 8 * i)[0])
            wanted = [v == _MARK32 for v in (size, packed, offset)]
            if sum(wanted) > len(values):
                self.findings.add(name, "ZIP64 extra field lacks a value its record marks")
                return size, packed, offset
            it = iter(values)
            size = next(it) if wanted[0] else size
            packed = next(it) if wanted[1] else packed
            offset = next(it) if wanted[2] else offset
        return size, packed, offset

    def _check_entries(self):
        m = self._map
        seen = {}
        spans = []
        for e in self.ordered:
            problem = name_problem(e.name)
            if problem:
                self.findings.add(e.name, "unsafe entry name: " + problem)
            if e.name in seen:
                self.findings.add(e.name, "duplicate entry name")
            else:
                seen[e.name] = e
            if e.method != 0:
                self.findings.add(e.name, "entry is compressed (method %d), not stored" % e.method)
            if e.packed != e.size and e.method == 0:
                self.findings.add(e.name, "stored entry whose sizes differ")
            if e.offset + _LOCAL_SIZE > self.directory_at or \
                    struct.unpack_from("<I", m, e.offset)[0] != _LOCAL_SIG:
                self.findings.add(e.name, "no local header at offset %d" % e.offset)
                continue
            (_, _, flags, method, _, _, crc, packed, size, name_len, extra_len) = struct.unpack_from(
                "<IHHHHHIIIHH", m, e.offset)
            local_name = bytes(m[e.offset + _LOCAL_SIZE:e.offset + _LOCAL_SIZE + name_len])
            if local_name != e.name.encode("utf-8") and local_name != e.name.encode("cp437", "replace"):
                self.findings.add(e.name, "local header at %d names %r" % (e.offset, local_name[:80]))
                continue
            if method != e.method:
                self.findings.add(e.name, "local header and central directory disagree on the method")
            # A reader that streams the archive front to back knows only the local header.
            if not flags & 8:
                local_extra = m[e.offset + _LOCAL_SIZE + name_len:e.offset + _LOCAL_SIZE + name_len + extra_len]
                size, packed, _ = self._zip64_values(e.name, local_extra, size, packed, 0)
                if (crc, packed, size) != (e.crc, e.packed, e.size):
                    self.findings.add(e.name, "local header and central directory disagree on the CRC or sizes")
            data_at = e.offset + _LOCAL_SIZE + name_len + extra_len
            if data_at + e.packed > self.directory_at:
                self.findings.add(e.name, "entry data runs into the central directory")
                continue
            e.data_at = data_at
            spans.append((e.offset, data_at + e.packed, e.name))
            if e.method == 0 and zlib.crc32(m[data_at:data_at + e.packed]) != e.crc:
                self.findings.add(e.name, "CRC-32 does not match the data")
        spans.sort()
        for (a, a_end, a_name), (b, _, b_name) in zip(spans, spans[1:]):
            if b < a_end:
                self.findings.add(b_name, "entry overlaps %s" % a_name)
        self.entries = seen

    def _check_hash_index(self):
        index = self.entries.get(HASH_INDEX_NAME)
        if index is None:
            self.findings.add(HASH_INDEX_NAME, "the package has no hash index")
            return
        if index.data_at is None:
            return
        data = self._map[index.data_at:index.data_at + index.packed]
        if len(data) % INDEX_RECORD_SIZE:
            self.findings.add(HASH_INDEX_NAME, "%d bytes: not a whole number of 24-byte records" % len(data))
            return
        # Every entry of a name: of repeated names the readers find the last written.
        by_digest = {}
        for e in self.ordered:
            if e.name != HASH_INDEX_NAME:
                by_digest.setdefault(hashlib.md5(e.name.encode("utf-8")).digest(), []).append(e)
        previous = None
        covered = set()
        for i in range(len(data) // INDEX_RECORD_SIZE):
            digest = bytes(data[i * 24:i * 24 + 16])
            offset = struct.unpack_from("<Q", data, i * 24 + 16)[0]
            key = index_key(digest)
            if previous is not None and key <= previous:
                self.findings.add(HASH_INDEX_NAME, "record %d is out of order or repeated" % i)
            previous = key
            named = by_digest.get(digest)
            if named is None:
                self.findings.add(HASH_INDEX_NAME, "record %d (offset %d) names no entry" % (i, offset))
            else:
                if all(e.offset != offset for e in named):
                    self.findings.add(named[0].name, "hash index record points at offset %d, the entry is at %d"
                                      % (offset, named[-1].offset))
                covered.add(named[0].name)
        for name in self.entries:
            if name != HASH_INDEX_NAME and name not in covered:
                self.findings.add(name, "entry missing from the hash index")

    # --- entries -----------------------------------------------------------------------------

    def names(self):
        return self.entries.keys()

    def has(self, name):
        return name in self.entries

    def read(self, name):
        """The stored bytes of an entry, or None when it cannot be read."""
        e = self.entries.get(name)
        if e is None or e.data_at is None or e.method != 0:
            return None
        return bytes(self._map[e.data_at:e.data_at + e.packed])


class Folder:
    """The same layout extracted into a folder: one file per entry, names with or without the
    package's suffixes."""

    is_folder = True

    def __init__(self, path, findings):
        self.path = path
        self.findings = findings
        self.ok = True
        self._names = set()
        for root, dirs, files in os.walk(path, followlinks=False):
            dirs.sort()
            for f in files:
                full = os.path.join(root, f)
                rel = os.path.relpath(full, path).replace(os.sep, "/")
                if os.path.islink(full):
                    findings.add(rel, "symbolic link in the layer folder")
                    continue
                self._names.add(rel)

    def close(self):
        pass

    def names(self):
        return self._names

    def has(self, name):
        return name in self._names

    def read(self, name):
        if name not in self._names:
            return None
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()


def open_store(path, findings):
    return Folder(path, findings) if os.path.isdir(path) else Package(path, findings)
