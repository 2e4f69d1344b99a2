"""Checks of the binary resources of a layer, written from the public formats: DDS, KTX 1.1,
KTX2, JPEG and PNG images, the uncompressed geometry buffer and attribute buffers of I3S, and
Draco blobs through Debian's draco_decoder. Each check answers a list of problems (empty when
sound) and what it learned (sizes, counts)."""

import io
import os
import shutil
import struct
import subprocess
import tempfile

try:
    from PIL import Image
except ImportError:  # the checker still reads image headers; the caller says what is missing
    Image = None

VALUE_SIZES = {
    "Int8": 1, "UInt8": 1, "Int16": 2, "UInt16": 2, "Int32": 4, "UInt32": 4, "Oid32": 4,
    "Int64": 8, "UInt64": 8, "Oid64": 8, "Float32": 4, "Float64": 8,
}
STRING_TYPES = {"String", "Date", "GlobalID", "GUID"}


def _log2_levels(w, h):
    n = 1
    m = max(w, h)
    while m > 1:
        m >>= 1
        n += 1
    return n


def _blocks(w, h):
    return max(1, (w + 3) // 4) * max(1, (h + 3) // 4)


# --- DDS ---------------------------------------------------------------------------------------

_DDS_FOURCC_BLOCK = {b"DXT1": 8, b"DXT2": 16, b"DXT3": 16, b"DXT4": 16, b"DXT5": 16,
                     b"ATI1": 8, b"BC4U": 8, b"BC4S": 8, b"ATI2": 16, b"BC5U": 16, b"BC5S": 16}
_DXGI_BLOCK = {70: 8, 71: 8, 72: 8, 73: 16, 74: 16, 75: 16, 76: 16, 77: 16, 78: 16, 79: 8, 80: 8,
               81: 8, 82: 16, 83: 16, 84: 16, 94: 16, 95: 16, 96: 16, 97: 16, 98: 16, 99: 16}
_DXGI_PIXEL = {28: 4, 29: 4, 87: 4, 88: 4, 91: 4, 24: 4, 10: 8, 2: 16}


def dds_info(data):
    """(problems, (width, height, levels)) of a DDS file: its header parsed and the data sized by
    its pixel format and mip levels."""
    if len(data) < 128 or data[:4] != b"DDS ":
        return ["not a DDS file"], None
    (size, flags, height, width, _, depth, mips) = struct.unpack_from("<7I", data, 4)
    (pf_size, pf_flags, fourcc, bits) = struct.unpack_from("<II4sI", data, 76)
    caps, caps2 = struct.unpack_from("<II", data, 108)
    if size != 124 or pf_size != 32:
        return ["DDS header sizes %d/%d, expected 124/32" % (size, pf_size)], None
    if width == 0 or height == 0:
        return ["DDS of %d x %d pixels" % (width, height)], None
    at = 128
    faces = 6 if caps2 & 0x200 else 1
    block = pixel = None
    if pf_flags & 0x4 and fourcc == b"DX10":
        if len(data) < 148:
            return ["DDS DX10 header is truncated"], None
        dxgi, _, _, array_size = struct.unpack_from("<4I", data, 128)
        at = 148
        faces *= max(1, array_size)
        block, pixel = _DXGI_BLOCK.get(dxgi), _DXGI_PIXEL.get(dxgi)
        if block is None and pixel is None:
            return ["DDS DXGI format %d is not one this checker sizes" % dxgi], None
    elif pf_flags & 0x4:
        block = _DDS_FOURCC_BLOCK.get(fourcc)
        if block is None:
            return ["DDS four-character code %r is not one this checker sizes" % fourcc], None
    elif pf_flags & (0x40 | 0x2 | 0x20000) and bits in (8, 16, 24, 32):
        pixel = bits // 8
    else:
        return ["DDS pixel format flags 0x%x: neither compressed nor RGB" % pf_flags], None
    levels = max(1, mips) if (flags & 0x20000 or caps & 0x400000) else 1
    problems = []
    if levels > _log2_levels(width, height):
        problems.append("DDS claims %d mip levels for %d x %d" % (levels, width, height))
        levels = _log2_levels(width, height)
    expected = 0
    for i in range(levels):
        w, h = max(1, width >> i), max(1, height >> i)
        expected += _blocks(w, h) * block if block else w * h * pixel
    expected *= faces * max(1, depth if flags & 0x800000 else 1)
    if len(data) - at != expected:
        problems.append("DDS of %d x %d with %d levels holds %d data bytes, its format needs %d"
                        % (width, height, levels, len(data) - at, expected))
    return problems, (width, height, levels)


# --- KTX 1.1 and KTX2 ----------------------------------------------------------------------------

_KTX1_ID = b"\xabKTX 11\xbb\r\n\x1a\n"
_KTX2_ID = b"\xabKTX 20\xbb\r\n\x1a\n"
_GL_BLOCK = {0x9274: 8, 0x9275: 8, 0x9276: 8, 0x9277: 8, 0x9278: 16, 0x9279: 16, 0x8D64: 8,
             0x83F0: 8, 0x83F1: 8, 0x83F2: 16, 0x83F3: 16}
_GL_PIXEL = {0x1907: 3, 0x1908: 4}  # GL_RGB, GL_RGBA with 8-bit components


def ktx_info(data):
    """(problems, (width, height, levels)) of a KTX 1.1 file: header, key-value data and every
    level's size walked to the end of the file."""
    if len(data) < 64 or data[:12] != _KTX1_ID:
        return ["not a KTX 1.1 file"], None
    fields = struct.unpack_from("<13I", data, 12)
    if fields[0] != 0x04030201:
        return ["KTX 1.1 file not in little-endian order"], None
    (_, gl_type, _, gl_format, internal, _, width, height, depth, array, faces, levels, kv) = fields
    if width == 0:
        return ["KTX 1.1 of width 0"], None
    height, levels, faces = max(1, height), max(1, levels), max(1, faces)
    problems = []
    if levels > _log2_levels(width, height):
        problems.append("KTX 1.1 claims %d mip levels for %d x %d" % (levels, width, height))
        return problems, None
    at = 64 + kv
    block = _GL_BLOCK.get(internal) if gl_type == 0 else None
    pixel = _GL_PIXEL.get(gl_format) if gl_type == 0x1401 else None
    for i in range(levels):
        if at + 4 > len(data):
            return problems + ["KTX 1.1 level %d is missing" % i], None
        image_size = struct.unpack_from("<I", data, at)[0]
        w, h = max(1, width >> i), max(1, height >> i)
        if block:
            expected = _blocks(w, h) * block
        elif pixel:
            expected = ((w * pixel + 3) // 4 * 4) * h
        else:
            expected = None
        if expected is not None and image_size != expected * max(1, array):
            problems.append("KTX 1.1 level %d holds %d bytes, %d x %d needs %d" % (i, image_size, w, h, expected))
        at += 4 + (image_size + 3) // 4 * 4 * (faces if array == 0 else 1)
    if at != len(data):
        problems.append("KTX 1.1 levels end at %d, the file has %d bytes" % (at, len(data)))
    return problems, (width, height, levels)


def ktx2_info(data):
    """(problems, (width, height, levels)) of a KTX2 file: header, index and level ranges."""
    if len(data) < 80 or data[:12] != _KTX2_ID:
        return ["not a KTX2 file"], None
    (vk_format, _, width, height, _, _, faces, levels, scheme) = struct.unpack_from("<9I", data, 12)
    dfd_at, dfd_len, kvd_at, kvd_len = struct.unpack_from("<4I", data, 48)
    sgd_at, sgd_len = struct.unpack_from("<QQ", data, 64)
    problems = []
    if width == 0 or faces == 0:
        return ["KTX2 of width %d and %d faces" % (width, faces)], None
    height = max(1, height)
    count = max(1, levels)
    if count > _log2_levels(width, height):
        return ["KTX2 claims %d mip levels for %d x %d" % (levels, width, height)], None
    if 80 + 24 * count > len(data):
        return ["KTX2 level index is truncated"], None
    for what, at, n in (("format descriptor", dfd_at, dfd_len), ("key-value data", kvd_at, kvd_len),
                        ("supercompression data", sgd_at, sgd_len)):
        if n and (at > len(data) or n > len(data) - at):
            problems.append("KTX2 %s lies outside the file" % what)
    if scheme == 1 and sgd_len == 0:
        problems.append("BasisLZ KTX2 without supercompression data")
    if vk_format == 0 and scheme not in (1, 2):
        problems.append("KTX2 of undefined format is neither BasisLZ nor zstd supercompressed")
    for i in range(count):
        at, n, plain = struct.unpack_from("<QQQ", data, 80 + 24 * i)
        if n == 0 or at > len(data) or n > len(data) - at:
            problems.append("KTX2 level %d (%d bytes at %d) lies outside the file" % (i, n, at))
        elif scheme == 0 and plain != n:
            problems.append("KTX2 level %d: %d bytes, uncompressed length %d" % (i, n, plain))
    return problems, (width, height, count)


# --- JPEG and PNG ---------------------------------------------------------------------------------

def _png_size(data):
    if len(data) >= 24 and data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR":
        return struct.unpack_from(">II", data, 16)
    return None


def _jpeg_size(data):
    if data[:2] != b"\xff\xd8":
        return None
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            return None
        marker = data[at + 1]
        if marker == 0xFF:  # fill byte
            at += 1
            continue
        length = struct.unpack_from(">H", data, at + 2)[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            if at + 9 > len(data):
                return None
            h, w = struct.unpack_from(">HH", data, at + 5)
            return w, h
        at += 2 + length
    return None


def image_info(data, kind):
    """(problems, (width, height)) of a JPEG or PNG file, decoded whole when Pillow is there."""
    size = _jpeg_size(data) if kind == "jpg" else _png_size(data)
    if size is None:
        return ["not a %s file" % ("JPEG" if kind == "jpg" else "PNG")], None
    if Image is None:
        return [], size
    try:
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            if im.format != ("JPEG" if kind == "jpg" else "PNG"):
                return ["decodes as %s" % im.format], None
            return [], im.size
    except Exception as e:  # Pillow raises many kinds on damaged data
        return ["does not decode: %s" % e], None


def texture_info(data, fmt):
    """(problems, (width, height) or None) of a texture of a texture-set format."""
    if fmt in ("jpg", "png"):
        return image_info(data, fmt)
    if fmt == "dds":
        problems, info = dds_info(data)
    elif fmt == "ktx-etc2":
        problems, info = ktx_info(data)
    elif fmt == "ktx2":
        problems, info = ktx2_info(data)
    else:  # basis and any other: present, not parsed
        return [], None
    return problems, (info[0], info[1]) if info else None


# --- geometry and attributes ------------------------------------------------------------------------

_VERTEX_ATTRS = ("position", "normal", "uv0", "color", "uvRegion")
_OPTIONAL_ATTRS = ("normal", "color", "uvRegion")


def _attr_bytes(desc):
    return VALUE_SIZES.get(desc.get("type"), 0) * int(desc.get("component", 1))


def plain_geometry_problems(data, buffer_desc, vertex_count, feature_count):
    """Problems of an uncompressed geometry buffer against its node's counts and the layout its
    geometry definition gives. A node may leave out optional vertex arrays (normals, colours,
    regions) that the layer-wide definition lists."""
    if len(data) < 8:
        return ["geometry buffer of %d bytes has no header" % len(data)]
    vc, fc = struct.unpack_from("<II", data, 0)
    problems = []
    if vc != vertex_count:
        problems.append("geometry buffer holds %d vertices, the node page says %d" % (vc, vertex_count))
    if vc % 3:
        problems.append("vertex count %d is not a multiple of 3" % vc)
    if fc != feature_count and not (feature_count == 0 and fc == 1):
        problems.append("geometry buffer holds %d features, the node page says %d" % (fc, feature_count))
    offset = int(buffer_desc.get("offset", 8))
    present = [a for a in _VERTEX_ATTRS if a in buffer_desc]
    per_feature = sum(_attr_bytes(buffer_desc[a]) for a in ("featureId", "faceRange") if a in buffer_desc)
    sizes = set()
    optional = [a for a in present if a in _OPTIONAL_ATTRS]
    for mask in range(1 << len(optional)):
        dropped = {optional[i] for i in range(len(optional)) if mask >> i & 1}
        per_vertex = sum(_attr_bytes(buffer_desc[a]) for a in present if a not in dropped)
        sizes.add(offset + vc * per_vertex + fc * per_feature)
    if len(data) not in sizes:
        problems.append("geometry buffer of %d bytes fits no layout of %d vertices and %d features (full layout: %d)"
                        % (len(data), vc, fc, max(sizes)))
    return problems


def attribute_problems(data, storage):
    """(problems, value count) of an attribute buffer read by its attributeStorageInfo: the
    header's fields, then each array of the ordering, must end exactly at the buffer's end."""
    header = storage.get("header") or [{"property": "count", "valueType": "UInt32"}]
    at = 0
    fields = {}
    for h in header:
        size = VALUE_SIZES.get(h.get("valueType"), 0)
        if size == 0 or at + size > len(data):
            return ["attribute buffer of %d bytes is shorter than its header" % len(data)], None
        fields[h.get("property")] = int.from_bytes(data[at:at + size], "little")
        at += size
    count = fields.get("count")
    if count is None:
        return ["attribute header has no count"], None
    problems = []
    ordering = storage.get("ordering") or ["attributeValues"]
    byte_counts = None
    for part in ordering:
        desc = storage.get(part) or {}
        vtype = desc.get("valueType")
        if part == "attributeByteCounts":
            size = VALUE_SIZES.get(vtype, 4)
            if at + count * size > len(data):
                return ["attribute buffer ends inside its %d byte counts" % count], count
            byte_counts = [int.from_bytes(data[at + i * size:at + (i + 1) * size], "little") for i in range(count)]
            at += count * size
        elif vtype in STRING_TYPES:
            total = fields.get("attributeValuesByteCount")
            if total is None:
                return ["string attribute header has no attributeValuesByteCount"], count
            if byte_counts is not None and sum(byte_counts) != total:
                problems.append("string byte counts add up to %d, the header says %d" % (sum(byte_counts), total))
            at += total
        else:
            size = VALUE_SIZES.get(vtype)
            if size is None:
                return ["attribute value type %r is not known" % vtype], count
            at = (at + size - 1) // size * size  # values start aligned to their size
            at += count * size * int(desc.get("valuesPerElement", 1))
    if at != len(data):
        problems.append("attribute buffer of %d values has %d bytes, its layout needs %d" % (count, len(data), at))
    return problems, count


# --- Draco ------------------------------------------------------------------------------------------

def draco_decoder():
    return shutil.which("draco_decoder")


def draco_counts(blob, decoder, workdir):
    """(problem or None, points, faces) of one Draco blob decoded by draco_decoder into PLY."""
    fd, src = tempfile.mkstemp(suffix=".drc", dir=workdir)
    dst = src[:-4] + ".ply"
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(blob)
        run = subprocess.run([decoder, "-i", src, "-o", dst], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120)
        if run.returncode != 0 or not os.path.exists(dst):
            text = run.stdout.decode("utf-8", "replace").strip().splitlines()
            return "Draco blob does not decode: %s" % (text[-1] if text else "exit %d" % run.returncode), 0, 0
        with open(dst, "rb") as f:
            head = f.read(4096)
        points = faces = 0
        for line in head.split(b"end_header")[0].splitlines():
            words = line.split()
            if len(words) == 3 and words[0] == b"element":
                if words[1] == b"vertex":
                    points = int(words[2])
                elif words[1] == b"face":
                    faces = int(words[2])
        return None, points, faces
    finally:
        for p in (src, dst):
            if os.path.exists(p):
                os.remove(p)
