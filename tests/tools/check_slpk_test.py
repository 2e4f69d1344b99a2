#!/usr/bin/python3
"""Tests of check_slpk.py: a tiny converted layer of its own making (three nodes, Draco blobs
from draco_encoder, JPEG textures from Pillow, DDS textures built here) passes as a package,
as a folder and as a building's sublayer, and each damaged variant is reported on the entry at
fault."""

import copy
import gzip
import hashlib
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_slpk.py")
SKIP = 77  # CTest's SKIP_RETURN_CODE for this test

try:
    from PIL import Image
except ImportError:
    Image = None

# Page node -> the number its resources and node documents are kept under (the writer numbers
# nodes children first); the root's are also under "root".
RESOURCE = [2, 0, 1]
CHILDREN = [[1, 2], [], []]
BOXES = [  # centre, half sizes, quaternion (x, y, z, w); the third is turned a quarter about z
    ([1000.0, 2000.0, 50.0], [100.0, 50.0, 20.0], [0, 0, 0, 1]),
    ([950.0, 2000.0, 50.0], [40.0, 40.0, 15.0], [0, 0, 0, 1]),
    ([1050.0, 2000.0, 50.0], [30.0, 45.0, 15.0], [0, 0, 0.7071067811865476, 0.7071067811865476]),
]


def gz(data):
    return gzip.compress(data, mtime=0)


def js(value):
    return json.dumps(value).encode("utf-8")


def obj_text(n):
    x = 10.0 * n
    return ("v %g 0 0\nv %g 0 0\nv %g 1 0\nv %g 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
            "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n" % (x, x + 1, x + 1, x))


def draco_blob(n, workdir):
    src, dst = os.path.join(workdir, "m%d.obj" % n), os.path.join(workdir, "m%d.drc" % n)
    with open(src, "w") as f:
        f.write(obj_text(n))
    subprocess.run(["draco_encoder", "-i", src, "-o", dst], check=True, stdout=subprocess.DEVNULL)
    with open(dst, "rb") as f:
        return f.read()


def plain_geometry(n):
    """Six corners with position, normal, uv0 and colour, one feature over both triangles."""
    out = struct.pack("<II", 6, 1)
    corners = [(0, 0), (1, 0), (1, 1), (0, 0), (1, 1), (0, 1)]
    out += b"".join(struct.pack("<3f", 10.0 * n + x, y, 0) for x, y in corners)
    out += struct.pack("<3f", 0, 0, 1) * 6
    out += b"".join(struct.pack("<2f", x, y) for x, y in corners)
    out += struct.pack("<4B", 200, 100, 50, 255) * 6
    return out + struct.pack("<Q", n + 1) + struct.pack("<II", 0, 1)


def jpeg_texture(n):
    rnd = random.Random(n)
    im = Image.new("RGB", (32, 24))
    im.putdata([(x * 8, y * 10, rnd.randrange(256)) for y in range(24) for x in range(32)])
    out = io.BytesIO()
    im.save(out, "JPEG", quality=80)
    return out.getvalue()


def dds_texture(n, claimed=32):
    """DXT1 with every mip level of a 32 x 32 image; the header may claim another size."""
    levels = 6
    header = struct.pack("<4s7I44x", b"DDS ", 124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000, claimed, claimed,
                         claimed * claimed // 2, 0, levels)
    header += struct.pack("<II4s5I", 32, 0x4, b"DXT1", 0, 0, 0, 0, 0)
    header += struct.pack("<4I4x", 0x1000 | 0x400000 | 0x8, 0, 0, 0)
    blocks = sum(max(1, (32 >> i) // 4) ** 2 for i in range(levels))
    return header + bytes((n * 7 + i) % 256 for i in range(blocks * 8))


def string_attribute(values):
    data = [v.encode() + b"\0" for v in values]
    return struct.pack("<II", len(data), sum(map(len, data))) + b"".join(struct.pack("<I", len(d)) for d in data) + \
        b"".join(data)


class Fixture:
    """The parts of the tiny layer, made once; `entries` assembles a variant of it."""

    def __init__(self, workdir):
        self.draco = [draco_blob(n, workdir) for n in range(3)]
        self.jpeg = [jpeg_texture(n) for n in range(3)]
        self.dds = [dds_texture(n) for n in range(3)]

    def layer_document(self, layer_id=0):
        def attr(type_, comp, binding=None):
            d = {"type": type_, "component": comp}
            if binding:
                d["binding"] = binding
            return d
        plain = {"offset": 8, "position": attr("Float32", 3), "normal": attr("Float32", 3), "uv0": attr("Float32", 2),
                 "color": attr("UInt8", 4), "featureId": attr("UInt64", 1, "per-feature"),
                 "faceRange": attr("UInt32", 2, "per-feature")}
        draco = {"compressedAttributes": {"encoding": "draco", "attributes": ["position", "normal", "uv0"]}}
        count = {"property": "count", "valueType": "UInt32"}
        return {
            "id": layer_id, "version": "{A}", "name": "tiny", "layerType": "3DObject",
            "spatialReference": {"wkid": 3857, "latestWkid": 3857},
            "store": {"id": "0", "profile": "meshpyramids", "version": "1.9", "rootNode": "./nodes/root",
                      "resourcePattern": ["3dNodeIndexDocument", "SharedResource", "Geometry", "Attributes"]},
            "fields": [{"name": "OBJECTID", "type": "esriFieldTypeOID"}, {"name": "name", "type": "esriFieldTypeString"}],
            "attributeStorageInfo": [
                {"key": "f_0", "name": "OBJECTID", "header": [count], "ordering": ["attributeValues"],
                 "attributeValues": {"valueType": "Oid32", "valuesPerElement": 1}},
                {"key": "f_1", "name": "name", "header": [count, {"property": "attributeValuesByteCount",
                                                                  "valueType": "UInt32"}],
                 "ordering": ["attributeByteCounts", "attributeValues"],
                 "attributeByteCounts": {"valueType": "UInt32", "valuesPerElement": 1},
                 "attributeValues": {"valueType": "String", "valuesPerElement": 1, "encoding": "UTF-8"}}],
            "statisticsInfo": [{"key": "f_%d" % i, "name": n, "href": "./statistics/f_%d/0" % i}
                               for i, n in enumerate(["OBJECTID", "name"])],
            "nodePages": {"nodesPerPage": 64, "lodSelectionMetricType": "maxScreenThresholdSQ", "rootIndex": 0},
            "materialDefinitions": [{"pbrMetallicRoughness": {"baseColorTexture": {"textureSetDefinitionId": 0},
                                                              "metallicFactor": 0}}],
            "textureSetDefinitions": [{"formats": [{"name": "0", "format": "jpg"}, {"name": "0_0_1", "format": "dds"}]}],
            "geometryDefinitions": [{"geometryBuffers": [plain, draco]}],
        }

    def page_node(self, i, boxes, children):
        r = RESOURCE[i]
        node = {"index": i, "lodThreshold": 1000.0 * (i + 1),
                "obb": {"center": boxes[i][0], "halfSize": boxes[i][1], "quaternion": boxes[i][2]},
                "mesh": {"material": {"definition": 0, "resource": r, "texelCountHint": 32 * 24},
                         "geometry": {"definition": 0, "resource": r, "vertexCount": 6, "featureCount": 1},
                         "attribute": {"resource": r}}}
        if i:
            node["parentIndex"] = 0
        if children[i]:
            node["children"] = children[i]
        return node

    def node_document(self, i, boxes, children):
        name = lambda j: "root" if j == 0 else str(RESOURCE[j])  # noqa: E731
        doc = {"id": name(i), "level": 0 if i == 0 else 1,
               "obb": {"center": boxes[i][0], "halfSize": boxes[i][1], "quaternion": boxes[i][2]},
               "geometryData": [{"href": "./geometries/0"}],
               "textureData": [{"href": "./textures/0"}, {"href": "./textures/0_0_1"}],
               "attributeData": [{"href": "./attributes/f_0/0"}, {"href": "./attributes/f_1/0"}],
               "sharedResource": {"href": "./shared"}, "featureData": [{"href": "./features/0"}],
               "children": [{"id": name(c), "href": "../" + name(c)} for c in children[i]]}
        if i:
            doc["parentNode"] = {"id": "root", "href": "../root"}
        return doc

    def entries(self, prefix="", layer_id=0, boxes=BOXES, children=CHILDREN, node_count=3, page=None,
                layer=None, dds_claim=32, drop=()):
        """(name, bytes) of the layer, in the order a writer appends them."""
        boxes = copy.deepcopy(boxes)
        out = []
        for i in (1, 2, 0):  # children before their parent
            r = RESOURCE[i]
            for folder in ([str(r), "root"] if i == 0 else [str(r)]):
                base = "nodes/%s/" % folder
                out.append((base + "textures/0.jpg", self.jpeg[i]))
                out.append((base + "textures/0_0_1.bin.dds.gz", gz(dds_texture(i, dds_claim))))
                out.append((base + "geometries/0.bin.gz", gz(plain_geometry(i))))
                out.append((base + "geometries/1.bin.gz", gz(self.draco[i])))
                out.append((base + "attributes/f_0/0.bin.gz", gz(struct.pack("<II", 1, r + 1))))
                out.append((base + "attributes/f_1/0.bin.gz", gz(string_attribute(["Bldg %d" % r]))))
            folder = "nodes/%s/" % ("root" if i == 0 else r)
            shared = {"textureDefinitions": {str(r): {"images": [{
                "id": str(r), "size": 32, "href": ["../textures/0", "../textures/0_0_1"], "byteOffset": [0, 0],
                "length": [len(self.jpeg[i]), len(dds_texture(i, dds_claim))]}]}}}
            out.append((folder + "shared/sharedResource.json.gz", gz(js(shared))))
            out.append((folder + "features/0.json.gz", gz(js({"featureData": [], "geometryData": []}))))
            out.append((folder + "3dNodeIndexDocument.json.gz", gz(js(self.node_document(i, boxes, children)))))
        nodes = [self.page_node(i, boxes, children) for i in range(3)]
        if page:
            page(nodes)
        out.append(("nodepages/0.json.gz", gz(js({"nodes": nodes}))))
        for i, stats in enumerate([{"min": 1, "max": 3}, {"totalValuesCount": 3}]):
            out.append(("statistics/f_%d/0.json.gz" % i, gz(js({"stats": stats}))))
        doc = self.layer_document(layer_id)
        if layer:
            layer(doc)
        out.append(("3dSceneLayer.json.gz", gz(js(doc))))
        out.append(("metadata.json", ('{\n  "I3SVersion": "1.9",\n  "nodeCount": %d\n}' % node_count).encode()))
        return [(prefix + n, d) for n, d in out if n not in drop]


def write_package(path, entries, deflate=(), index=None):
    """A ZIP64 package of stored entries closed by the hash index; `index` may damage the
    index records (a list of (digest, offset)) before they are written."""
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT = 0  # the end records of a package are ZIP64 whatever its size
    try:
        with warnings.catch_warnings(), zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            warnings.simplefilter("ignore")  # a duplicate name is one of the faults written
            for name, data in entries:
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED if name in deflate else zipfile.ZIP_STORED
                z.writestr(info, data)
            last = {}
            for info in z.infolist():
                last[info.filename] = info.header_offset
            records = sorted(((hashlib.md5(n.encode()).digest(), o) for n, o in last.items()),
                             key=lambda r: struct.unpack("<QQ", r[0]))
            if index:
                index(records)
            z.writestr(zipfile.ZipInfo("@specialIndexFileHASH128@", date_time=(2024, 1, 1, 0, 0, 0)),
                       b"".join(d + struct.pack("<Q", o) for d, o in records))
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit


def write_folder(path, entries):
    """The layer as an extracted folder writes it: every entry under its name without suffixes."""
    for name, data in entries:
        for suffix in (".json.gz", ".bin.dds.gz", ".bin.gz", ".json", ".jpg"):
            if name.endswith(suffix):
                name = name[:-len(suffix)]
                break
        full = os.path.join(path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def building(fixture, sub_entries):
    doc = {"id": 0, "name": "b", "version": "1.8", "layerType": "Building", "statisticsHRef": "./statistics/summary",
           "sublayers": [{"id": 5, "layerType": "group", "sublayers": [{"id": 1, "layerType": "3DObject"}]}]}
    return sub_entries + [("3dSceneLayer.json.gz", gz(js(doc))),
                          ("statistics/summary.json.gz", gz(js({"summary": []}))),
                          ("metadata.json", b'{"folderPattern": "EXTENDED"}')]


def swap_offsets(records):
    records[1], records[2] = (records[1][0], records[2][1]), (records[2][0], records[1][1])


def outside(boxes):
    boxes[2][0][0] += 40.0  # the turned box reaches 45 along x: 25 past the parent's side


def set_page(key, value):
    def change(nodes):
        keys = key.split(".")
        target = nodes[1]
        for k in keys[:-1]:
            target = target[k]
        target[keys[-1]] = value
    return change


# name, entries options, package options, (entry, words of the finding)
VARIANTS = [
    ("missing resource", {"drop": ("nodes/0/geometries/1.bin.gz",)}, {}, ("nodes/0/geometries/1", "missing")),
    ("wrong node count", {"node_count": 4}, {}, ("metadata.json", "nodeCount 4")),
    ("child box outside parent", {"boxes": "outside"}, {}, ("nodepages/0.json.gz", "outside the obb of its parent")),
    ("deflated entry", {}, {"deflate": ("nodes/1/attributes/f_0/0.bin.gz",)},
     ("nodes/1/attributes/f_0/0.bin.gz", "not stored")),
    ("duplicate name", {"extra": [("nodes/1/features/0.json.gz", gz(b"{}"))]}, {},
     ("nodes/1/features/0.json.gz", "duplicate")),
    ("index record pointing elsewhere", {}, {"index": swap_offsets}, ("", "hash index record points at offset")),
    ("bad gzip", {"replace": ("nodes/0/features/0.json.gz", gz(b'{"featureData": []}')[:-9])}, {},
     ("nodes/0/features/0.json.gz", "does not inflate")),
    ("DDS header larger than its data", {"dds_claim": 64}, {},
     ("nodes/0/textures/0_0_1.bin.dds.gz", "data bytes")),
    ("texel count of another size", {"page": set_page("mesh.material.texelCountHint", 1024)}, {},
     ("nodepages/0.json.gz", "texelCountHint 1024")),
    ("Draco faces against the vertex count", {"page": set_page("mesh.geometry.vertexCount", 9)}, {},
     ("nodes/0/geometries/1.bin.gz", "Draco mesh of 2 faces")),
    ("attribute buffer shorter than its header", {"replace": ("nodes/1/attributes/f_1/0.bin.gz",
                                                              gz(string_attribute(["Bldg 1"])[:-1]))}, {},
     ("nodes/1/attributes/f_1/0.bin.gz", "its layout needs")),
    ("numbering not breadth-first", {"children": [[2, 1], [], []], "page_parent": True}, {},
     ("nodepages/0.json.gz", "not breadth-first")),
    ("name leaving the package", {"extra": [("../escape", b"x")]}, {}, ("../escape", "unsafe entry name")),
]


def variant_entries(fixture, options, prefix=""):
    options = dict(options)
    extra = options.pop("extra", [])
    replace = options.pop("replace", None)
    options.pop("page_parent", None)
    if options.get("boxes") == "outside":
        boxes = copy.deepcopy(BOXES)
        outside(boxes)
        options["boxes"] = boxes
    entries = fixture.entries(prefix=prefix, **options)
    if replace:
        entries = [(n, replace[1] if n == prefix + replace[0] else d) for n, d in entries]
    return entries + [(prefix + n, d) for n, d in extra]


def run_checker(path):
    run = subprocess.run([sys.executable, CHECKER, "--json", "--require-tools", path], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=120)
    report = json.loads(run.stdout.decode())
    return run.returncode, [(f["entry"], f["message"]) for f in report["findings"]]


class Check_slpk_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="check_slpk_test")
        cls.fixture = Fixture(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_clean(self, path):
        code, findings = run_checker(path)
        self.assertEqual(findings, [])
        self.assertEqual(code, 0)

    def assert_found(self, path, entry, words):
        code, findings = run_checker(path)
        self.assertEqual(code, 1)
        self.assertTrue(any(entry in e and words in m for e, m in findings),
                        "no finding on %r with %r among %s" % (entry, words, findings))

    def test_sound_layer_passes_as_package_folder_and_sublayer(self):
        write_package(self.path("sound.slpk"), self.fixture.entries())
        self.assert_clean(self.path("sound.slpk"))
        write_folder(self.path("sound_folder"), self.fixture.entries())
        self.assert_clean(self.path("sound_folder"))
        write_package(self.path("building.slpk"), building(self.fixture, self.fixture.entries("sublayers/1/", 1)))
        self.assert_clean(self.path("building.slpk"))

    def test_each_fault_is_reported_on_its_entry(self):
        for name, options, package, (entry, words) in VARIANTS:
            with self.subTest(name):
                path = self.path(name.replace(" ", "_") + ".slpk")
                write_package(path, variant_entries(self.fixture, options), **package)
                self.assert_found(path, entry, words)

    def test_faults_of_a_sublayer_and_of_a_folder_are_found(self):
        path = self.path("building_missing.slpk")
        write_package(path, building(self.fixture, self.fixture.entries(
            "sublayers/1/", 1, drop=("nodes/2/textures/0.jpg",))))
        self.assert_found(path, "sublayers/1/nodes/2/textures/0", "missing")
        path = self.path("folder_short_dds")
        write_folder(path, self.fixture.entries(dds_claim=64))
        self.assert_found(path, "nodes/1/textures/0_0_1", "data bytes")

    def test_a_sublayer_with_another_id_is_reported(self):
        path = self.path("building_wrong_id.slpk")
        write_package(path, building(self.fixture, self.fixture.entries("sublayers/1/", 7)))
        self.assert_found(path, "sublayers/1/3dSceneLayer.json.gz", "lists this sublayer as 1")


if __name__ == "__main__":
    missing = [t for t in ("draco_encoder", "draco_decoder") if shutil.which(t) is None]
    if Image is None:
        missing.append("Pillow (python3-pil)")
    if missing:
        print("SKIPPED: the package checker test needs " + ", ".join(missing))
        sys.exit(SKIP)
    unittest.main(verbosity=2)
