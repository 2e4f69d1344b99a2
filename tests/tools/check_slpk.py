#!/usr/bin/python3
"""Independent checker of a converted 1.9 scene layer package, or of the same layout extracted
into a folder. It links nothing of scenepack: Python's standard library, Pillow for JPEG and
PNG, and Debian's draco_decoder for Draco blobs.

    check_slpk.py [--json] [--require-tools] [--no-node-documents] <package.slpk | folder>

Prints one line per finding ("<entry>: <problem>") and a summary; exits 0 when the layer is
clean, 1 when anything was found, 2 when the arguments are wrong. Without Pillow images are
checked by their headers only, and without draco_decoder Draco blobs are not decoded; both say
so on standard error (and are findings with --require-tools).
"""

import argparse
import concurrent.futures
import json
import math
import os
import posixpath
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import slpk_formats as fmt  # noqa: E402
import slpk_store  # noqa: E402

MESH_TYPES = ("3DObject", "IntegratedMesh", "Point")
FLT_MAX = 3.4028234663852886e38
NO_INDEX = 4294967295

# Suffixes a resource of each kind may carry in a package, the first being the one this
# system's writer gives it; an extracted folder may also hold the bare name.
SUFFIXES = {
    "json": ("json.gz", "json"),
    "bin": ("bin.gz", "bin"),
    "jpg": ("jpg",),
    "png": ("bin", "png"),
    "dds": ("bin.dds.gz", "bin.dds", "dds.gz", "dds"),
    "ktx-etc2": ("bin.ktx.gz", "bin.ktx", "ktx.gz", "ktx"),
    "ktx2": ("ktx2",),
    "basis": ("basis",),
}
TEXTURE_KINDS = ("jpg", "png", "dds", "ktx-etc2", "ktx2", "basis")


class Checker:
    def __init__(self, store, findings, decoder, workdir, pool):
        self.store = store
        self.findings = findings
        self.decoder = decoder
        self.workdir = workdir
        self.pool = pool
        self.jobs = []
        self.read_names = set()
        self.stats = {"nodes": 0, "draco": 0, "textures": 0, "attributes": 0}
        self.node_documents = True

    def add(self, entry, message):
        self.findings.add(entry, message)

    # --- entries ---------------------------------------------------------------------------

    def resolve(self, base, kinds, referrer=None, report=True):
        """The entry that holds resource `base` as one of `kinds`, or None (reported as
        missing, or as stored under a suffix that does not fit, when `report`)."""
        if self.store.is_folder and self.store.has(base):
            return base
        for kind in kinds:
            for suffix in SUFFIXES[kind]:
                if self.store.has(base + "." + suffix):
                    return base + "." + suffix
        if report:
            others = sorted(n for n in self.store.names() if n.startswith(base + "."))
            if others:
                self.add(others[0], "stored with a suffix that does not fit a %s resource" % "/".join(kinds))
            else:
                self.add(base, "missing" + (" (referenced by %s)" % referrer if referrer else ""))
        return None

    def load(self, base, kinds, referrer=None, report=True):
        """(entry name, bytes) of a resource, inflated when it is gzipped; (name or None, None)
        when it is missing or damaged (reported)."""
        name = self.resolve(base, kinds, referrer, report)
        if name is None:
            return None, None
        data = self.store.read(name)
        self.read_names.add(name)
        if data is None:
            return name, None
        # A folder's bare names do not say whether the bytes are gzipped; no image format starts
        # with the gzip magic.
        gzipped = name.endswith(".gz") or (self.store.is_folder and name == base and data[:2] == b"\x1f\x8b")
        if gzipped:
            data = slpk_store.gunzip(data)
            if data is None:
                self.add(name, "gzip stream does not inflate")
        elif data[:2] == b"\x1f\x8b" and kinds[0] in ("json", "bin"):
            self.add(name, "gzip data under a name without .gz")
        return name, data

    def load_json(self, base, referrer=None, report=True):
        name, data = self.load(base, ("json",), referrer, report)
        if data is None:
            return name, None
        try:
            return name, json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            self.add(name, "not JSON: %s" % e)
            return name, None

    def check_all_gzip(self):
        for name in self.store.names():
            if name.endswith(".gz") and name not in self.read_names:
                data = self.store.read(name)
                if data is not None and slpk_store.gunzip(data) is None:
                    self.add(name, "gzip stream does not inflate")

    # --- layers ----------------------------------------------------------------------------

    def check(self):
        name, doc = self.load_json("3dSceneLayer")
        if doc is None:
            return
        if not isinstance(doc, dict):
            return self.add(name, "layer document is not a JSON object")
        if doc.get("layerType") == "Building":
            self.check_building(name, doc)
        else:
            Layer(self, "", name, doc).check()
        self.finish_jobs()
        self.check_all_gzip()

    def check_building(self, name, doc):
        _, meta = self.load_json("metadata")
        if meta is not None and not isinstance(meta, dict):
            self.add("metadata.json", "metadata is not a JSON object")
        href = doc.get("statisticsHRef")
        if href:
            base = join_href("", href, self, name)
            if base is not None:
                self.load_json(base, name)

        def walk(sublayers, where):
            if not isinstance(sublayers, list):
                return self.add(name, "%s sublayers is not a list" % where)
            for s in sublayers:
                if not isinstance(s, dict) or not isinstance(s.get("id"), int):
                    self.add(name, "%s: a sublayer without an id" % where)
                    continue
                if s.get("layerType") == "group":
                    walk(s.get("sublayers", []), "group %d" % s["id"])
                    continue
                prefix = "sublayers/%d/" % s["id"]
                sub_name, sub = self.load_json(prefix + "3dSceneLayer", name)
                if isinstance(sub, dict):
                    Layer(self, prefix, sub_name, sub, expect_id=s["id"]).check()
                elif sub is not None:
                    self.add(sub_name, "layer document is not a JSON object")

        walk(doc.get("sublayers", []), "building")

    # --- Draco, decoded by a pool of processes ---------------------------------------------

    def decode_draco(self, name, blob, vertex_count, points):
        if self.decoder is None:
            return
        future = self.pool.submit(fmt.draco_counts, blob, self.decoder, self.workdir)
        self.jobs.append((name, future, vertex_count, points))
        if len(self.jobs) > 256:  # bounds the blobs held while the decoders run
            self.finish_jobs()

    def finish_jobs(self):
        for name, future, vertex_count, points in self.jobs:
            problem, decoded_points, faces = future.result()
            self.stats["draco"] += 1
            if problem:
                self.add(name, problem)
            elif points and decoded_points != vertex_count:
                self.add(name, "Draco point set of %d points, the node page says %d" % (decoded_points, vertex_count))
            elif not points and faces * 3 != vertex_count:
                self.add(name, "Draco mesh of %d faces (%d corners), the node page says %d vertices"
                         % (faces, faces * 3, vertex_count))
        self.jobs = []


def join_href(folder, href, checker, referrer):
    """The entry path an href names relative to `folder`, or None (reported) when it is not a
    relative path inside the layer."""
    if not isinstance(href, str) or not href or href.startswith("/") or "://" in href:
        checker.add(referrer, "href %r is not a relative path" % (href,))
        return None
    path = posixpath.normpath(posixpath.join(folder, href)) if folder else posixpath.normpath(href)
    if path == ".." or path.startswith("../"):
        checker.add(referrer, "href %r leaves the package" % href)
        return None
    return path


def geographic(sr):
    wkids = (sr.get("wkid"), sr.get("latestWkid")) if isinstance(sr, dict) else ()
    return (4326 in wkids) != (4490 in wkids)


def to_ecef(lon, lat, h):
    a, e2 = 6378137.0, 0.006694380004260814
    lat, lon = math.radians(lat), math.radians(lon)
    n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    return ((n + h) * math.cos(lat) * math.cos(lon), (n + h) * math.cos(lat) * math.sin(lon),
            (n * (1 - e2) + h) * math.sin(lat))


def _numbers(v, n):
    return isinstance(v, list) and len(v) == n and all(isinstance(x, (int, float)) and math.isfinite(x) for x in v)


class Box:
    """An oriented box in a cartesian frame: geographic centres are taken to earth-centred
    coordinates, in which the quaternion orients the box."""

    def __init__(self, centre, half, quaternion):
        self.c = centre
        self.h = half
        x, y, z, w = quaternion
        self.axes = ((1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)),
                     (2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)),
                     (2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)))

    def corners(self):
        for sx in (-1, 1):
            for sy in (-1, 1):
                for sz in (-1, 1):
                    yield tuple(self.c[j] + sx * self.h[0] * self.axes[0][j] + sy * self.h[1] * self.axes[1][j]
                                + sz * self.h[2] * self.axes[2][j] for j in range(3))

    def outside_by(self, point):
        d = [point[j] - self.c[j] for j in range(3)]
        return max(abs(sum(d[j] * self.axes[i][j] for j in range(3))) - self.h[i] for i in range(3))


class Layer:
    """One 3DObject, IntegratedMesh or Point layer (a whole package, or a building's sublayer
    under its prefix)."""

    def __init__(self, checker, prefix, doc_name, doc, expect_id=None):
        self.k = checker
        self.p = prefix
        self.doc_name = doc_name
        self.doc = doc
        self.expect_id = expect_id
        self.nodes = []

    def add(self, entry, message):
        self.k.add(entry, message)

    def check(self):
        doc = self.doc
        layer_type = doc.get("layerType")
        if layer_type not in MESH_TYPES:
            return self.add(self.doc_name, "layerType %r is not one a converted package holds" % (layer_type,))
        self.point = layer_type == "Point"
        self.store = doc.get("store") if isinstance(doc.get("store"), dict) else {}
        if self.expect_id is not None and doc.get("id") != self.expect_id:
            self.add(self.doc_name, "id %r, the building lists this sublayer as %d" % (doc.get("id"), self.expect_id))
        self.geo = geographic(doc.get("spatialReference"))
        self.check_metadata()
        if not self.read_pages() or not self.check_tree():
            return
        self.check_boxes()
        for node in self.nodes:
            self.check_node_resources(node)
        self.check_statistics()
        root = self.store.get("rootNode")
        if root and self.k.node_documents:
            self.check_legacy(root)
        self.k.stats["nodes"] += len(self.nodes)

    def check_metadata(self):
        base = self.p + "metadata"
        name = self.k.resolve(base, ("json",))
        if name is None:
            return
        if name.endswith(".gz"):
            self.add(name, "metadata is gzipped; it is stored as plain JSON")
        _, meta = self.k.load_json(base)
        if not isinstance(meta, dict):
            return meta is None or self.add(name, "metadata is not a JSON object")
        self.metadata_name, self.metadata = name, meta
        version = self.store.get("version")
        if meta.get("I3SVersion") != version:
            self.add(name, "I3SVersion %r, the layer's store says %r" % (meta.get("I3SVersion"), version))

    def read_pages(self):
        # A Point layer names its paging parameters "pointNodePages".
        key = "pointNodePages" if self.doc.get("layerType") == "Point" else "nodePages"
        pages = self.doc.get(key)
        if not isinstance(pages, dict):
            self.add(self.doc_name, "no " + key)
            return False
        per_page = pages.get("nodesPerPage")
        if not isinstance(per_page, int) or per_page < 1:
            self.add(self.doc_name, "nodesPerPage %r" % (per_page,))
            return False
        if pages.get("rootIndex", 0) != 0:
            self.add(self.doc_name, "rootIndex %r: the root is node 0" % pages.get("rootIndex"))
        k = 0
        while True:
            name, page = self.k.load_json(self.p + "nodepages/%d" % k, self.doc_name, report=(k == 0))
            if page is None:
                if name is not None or k == 0:
                    return False
                break
            nodes = page.get("nodes") if isinstance(page, dict) else None
            if not isinstance(nodes, list) or not nodes:
                self.add(name, "a node page without nodes")
                return False
            if len(nodes) > per_page:
                self.add(name, "%d nodes on a page of %d" % (len(nodes), per_page))
            for i, node in enumerate(nodes):
                want = k * per_page + i
                if not isinstance(node, dict) or node.get("index") != want:
                    self.add(name, "node %d of the page has index %r, expected %d"
                             % (i, node.get("index") if isinstance(node, dict) else None, want))
                    return False
                node["_page"] = name
                self.nodes.append(node)
            if len(nodes) < per_page:
                k += 1
                break
            k += 1
        page_prefix = self.p + "nodepages/"
        for n in self.k.store.names():
            if n.startswith(page_prefix):
                number = n[len(page_prefix):].split(".")[0]
                if number.isdigit() and int(number) >= k:
                    self.add(n, "node page past the last page (page %d holds fewer than %d nodes or is missing)"
                             % (k - 1, per_page))
        meta = getattr(self, "metadata", None)
        if meta is not None and meta.get("nodeCount") != len(self.nodes):
            self.add(self.metadata_name, "nodeCount %r, the node pages hold %d nodes" % (meta.get("nodeCount"),
                                                                                         len(self.nodes)))
        return True

    def check_tree(self):
        nodes = self.nodes
        count = len(nodes)
        parent_of = [None] * count
        ok = True
        for i, node in enumerate(nodes):
            children = node.get("children", [])
            if not isinstance(children, list):
                self.add(node["_page"], "node %d: children is not a list" % i)
                return False
            for c in children:
                if not isinstance(c, int) or not 0 <= c < count:
                    self.add(node["_page"], "node %d lists child %r, which is on no page" % (i, c))
                    ok = False
                elif c == 0 or parent_of[c] is not None:
                    self.add(node["_page"], "node %d lists child %d, which is the root or already has a parent" % (i, c))
                    ok = False
                else:
                    parent_of[c] = i
        if nodes[0].get("parentIndex", NO_INDEX) != NO_INDEX:
            self.add(nodes[0]["_page"], "the root has parentIndex %r" % nodes[0]["parentIndex"])
        for i in range(1, count):
            if parent_of[i] is None:
                self.add(nodes[i]["_page"], "node %d is no node's child" % i)
                ok = False
            elif "parentIndex" not in nodes[i]:
                self.add(nodes[i]["_page"], "node %d has no parentIndex, its parent is %d" % (i, parent_of[i]))
            elif nodes[i].get("parentIndex") != parent_of[i]:
                self.add(nodes[i]["_page"], "node %d has parentIndex %r, its parent is %d"
                         % (i, nodes[i].get("parentIndex"), parent_of[i]))
        if not ok:
            return False
        # Breadth-first numbering: taking nodes from a queue, children in list order, meets
        # them as 0, 1, 2, ...
        queue, head = [0], 0
        while head < len(queue):  # each node has one parent at most: each is queued once at most
            x = queue[head]
            if x != head and ok:
                self.add(nodes[x]["_page"], "node %d is at position %d breadth-first: the numbering is not breadth-first"
                         % (x, head))
                ok = False
            head += 1
            queue.extend(nodes[x].get("children", []))
        if len(queue) < count:
            self.add(nodes[0]["_page"], "%d nodes cannot be reached from the root" % (count - len(queue)))
            return False
        return True

    def box_of(self, i):
        node = self.nodes[i]
        obb = node.get("obb")
        where = node["_page"]
        if not isinstance(obb, dict) or not _numbers(obb.get("center"), 3) or not _numbers(obb.get("halfSize"), 3) \
                or not _numbers(obb.get("quaternion"), 4):
            self.add(where, "node %d: obb without finite center, halfSize and quaternion" % i)
            return None
        half = obb["halfSize"]
        if half[0] >= FLT_MAX or all(h == 0 for h in half) or any(h < 0 for h in half):
            self.add(where, "node %d: obb halfSize %r is unset, empty or negative" % (i, half))
            return None
        q = obb["quaternion"]
        norm = math.sqrt(sum(x * x for x in q))
        if abs(norm - 1) > 1e-3:
            self.add(where, "node %d: obb quaternion of length %g" % (i, norm))
            return None
        centre = obb["center"]
        if self.geo:
            centre = to_ecef(*centre)
        return Box(centre, half, [x / norm for x in q])

    def check_boxes(self):
        boxes = [self.box_of(i) for i in range(len(self.nodes))]
        for i, node in enumerate(self.nodes):
            parent = boxes[i]
            if parent is None:
                continue
            # Float half sizes and a centre taken through geographic coordinates move a box by
            # millimetres; a child misplaced by a fault is out by its own size.
            tolerance = 0.01 + 1e-6 * math.sqrt(sum(h * h for h in parent.h))
            for c in node.get("children", []):
                if boxes[c] is None:
                    continue
                worst = max(parent.outside_by(p) for p in boxes[c].corners())
                if worst > tolerance:
                    self.add(self.nodes[c]["_page"], "node %d: its obb reaches %.3g outside the obb of its parent %d"
                             % (c, worst, i))

    def check_node_resources(self, node):
        mesh = node.get("mesh")
        if not isinstance(mesh, dict):
            return
        i = node["index"]
        feature_count = None
        geometry = mesh.get("geometry")
        if isinstance(geometry, dict):
            feature_count = self.check_geometry(node, i, geometry)
        material = mesh.get("material")
        if isinstance(material, dict):
            self.check_material(node, i, material)
        attribute = mesh.get("attribute")
        if isinstance(attribute, dict):
            self.check_attributes(node, i, attribute, feature_count)

    def definition(self, key, index, node, what):
        defs = self.doc.get(key)
        if not isinstance(index, int) or not isinstance(defs, list) or not 0 <= index < len(defs) \
                or not isinstance(defs[index], dict):
            self.add(node["_page"], "node %d: %s definition %r is not in %s" % (node["index"], what, index, key))
            return None
        return defs[index]

    def check_geometry(self, node, i, geometry):
        definition = self.definition("geometryDefinitions", geometry.get("definition"), node, "geometry")
        resource = geometry.get("resource")
        vertex_count = geometry.get("vertexCount", 0)
        feature_count = geometry.get("featureCount", 0)
        if definition is None or not isinstance(resource, int) or resource < 0 or resource == NO_INDEX:
            if definition is not None:
                self.add(node["_page"], "node %d: geometry without a resource" % i)
            return feature_count
        buffers = definition.get("geometryBuffers")
        if not isinstance(buffers, list) or not buffers:
            self.add(self.doc_name, "a geometry definition without geometryBuffers")
            return feature_count
        for b, buf in enumerate(buffers):
            base = self.p + "nodes/%d/geometries/%d" % (resource, b)
            name, data = self.k.load(base, ("bin",), node["_page"])
            if data is None:
                continue
            compressed = buf.get("compressedAttributes") if isinstance(buf, dict) else None
            if isinstance(compressed, dict) and compressed.get("encoding") == "draco":
                self.k.decode_draco(name, data, vertex_count, self.point)
            elif isinstance(buf, dict):
                for problem in fmt.plain_geometry_problems(data, buf, vertex_count, feature_count):
                    self.add(name, problem)
        return feature_count

    def check_material(self, node, i, material):
        definition = self.definition("materialDefinitions", material.get("definition"), node, "material")
        if definition is None:
            return
        pbr = definition.get("pbrMetallicRoughness") or {}
        refs = [pbr.get("baseColorTexture"), pbr.get("metallicRoughnessTexture"), definition.get("normalTexture"),
                definition.get("emissiveTexture"), definition.get("occlusionTexture")]
        sets = []
        for r in refs:
            s = r.get("textureSetDefinitionId") if isinstance(r, dict) else None
            if s is not None and s not in sets:
                sets.append(s)
        if not sets:
            return
        resource = material.get("resource", -1)
        if not isinstance(resource, int) or resource < 0:
            return self.add(node["_page"], "node %d: a textured material without a resource" % i)
        base_sizes = []
        for n, s in enumerate(sets):
            tex_set = self.definition("textureSetDefinitions", s, node, "texture set")
            formats = tex_set.get("formats") if tex_set else None
            if tex_set is not None and not isinstance(formats, list):
                self.add(self.doc_name, "texture set %r without formats" % s)
            for f in formats or []:
                kind = f.get("format") if isinstance(f, dict) else None
                if kind not in TEXTURE_KINDS or not isinstance(f.get("name"), str):
                    self.add(self.doc_name, "texture set %r: format %r" % (s, f))
                    continue
                name, data = self.k.load(self.p + "nodes/%d/textures/%s" % (resource, f["name"]), (kind,),
                                         node["_page"])
                if data is None:
                    continue
                self.k.stats["textures"] += 1
                problems, size = fmt.texture_info(data, kind)
                for problem in problems:
                    self.add(name, problem)
                # The hint counts the texels of the base colour's JPEG or PNG, which every
                # converted texture set holds; the block-compressed forms may be resized.
                if size and n == 0 and kind in ("jpg", "png"):
                    base_sizes.append(size)
        hint = material.get("texelCountHint", 0)
        if hint and base_sizes and hint not in [w * h for w, h in base_sizes]:
            self.add(node["_page"], "node %d: texelCountHint %d, the base colour textures are %s"
                     % (i, hint, ", ".join("%d x %d" % s for s in base_sizes)))

    def check_attributes(self, node, i, attribute, feature_count):
        resource = attribute.get("resource")
        infos = self.doc.get("attributeStorageInfo")
        if not isinstance(resource, int) or resource == NO_INDEX:
            return
        if not isinstance(infos, list) or not infos:
            return self.add(node["_page"], "node %d has attributes, the layer no attributeStorageInfo" % i)
        for info in infos:
            key = info.get("key") if isinstance(info, dict) else None
            if not isinstance(key, str):
                self.add(self.doc_name, "attributeStorageInfo entry without a key")
                continue
            name, data = self.k.load(self.p + "nodes/%d/attributes/%s/0" % (resource, key), ("bin",), node["_page"])
            if data is None:
                continue
            self.k.stats["attributes"] += 1
            problems, count = fmt.attribute_problems(data, info)
            for problem in problems:
                self.add(name, problem)
            if count is not None and feature_count and count != feature_count:
                self.add(name, "%d values for the %d features of node %d" % (count, feature_count, i))

    def check_statistics(self):
        infos = self.doc.get("statisticsInfo") or []
        for info in infos if isinstance(infos, list) else []:
            href = info.get("href") if isinstance(info, dict) else None
            base = join_href(self.p.rstrip("/"), href, self.k, self.doc_name)
            if base is None:
                continue
            name, stats = self.k.load_json(base, self.doc_name)
            if stats is not None and not (isinstance(stats, dict) and isinstance(stats.get("stats"), dict)):
                self.add(name, "statistics document without a \"stats\" object")

    # --- the node documents beside the pages -------------------------------------------------

    def check_legacy(self, root_href):
        root = join_href(self.p.rstrip("/"), root_href, self.k, self.doc_name)
        if root is None:
            return
        stack = [(root, 0, self.doc_name)]
        seen = set()
        while stack:
            folder, index, referrer = stack.pop()
            if folder in seen:
                self.add(folder, "node document reached twice (a cycle or a shared child)")
                continue
            seen.add(folder)
            name, doc = self.k.load_json(folder + "/3dNodeIndexDocument", referrer)
            if not isinstance(doc, dict):
                continue
            node = self.nodes[index]
            if str(doc.get("id")) != posixpath.basename(folder):
                self.add(name, "id %r in the folder %s" % (doc.get("id"), folder))
            self.compare_legacy_box(name, doc.get("obb"), node)
            geometry = (node.get("mesh") or {}).get("geometry") or {}
            if index != 0 and geometry.get("resource") is not None and str(geometry["resource"]) != doc.get("id"):
                self.add(name, "node %d of the pages keeps its geometry under %r, its node document is %r"
                         % (index, geometry.get("resource"), doc.get("id")))
            self.check_legacy_refs(folder, name, doc)
            children = doc.get("children") or []
            page_children = node.get("children", [])
            if len(children) != len(page_children):
                self.add(name, "%d children, node %d of the pages has %d" % (len(children), index,
                                                                              len(page_children)))
                continue
            for ref, c in zip(children, page_children):
                href = ref.get("href") if isinstance(ref, dict) else None
                child = join_href(folder, href, self.k, name)
                if child is not None:
                    stack.append((child, c, name))

    def compare_legacy_box(self, name, obb, node):
        page = node.get("obb") or {}
        if not isinstance(obb, dict):
            return self.add(name, "node document without an obb")
        for key in ("center", "halfSize", "quaternion"):
            a, b = obb.get(key), page.get(key)
            if not (_numbers(a, len(b or [])) and _numbers(b, len(a or []))) or \
                    any(abs(x - y) > 1e-6 * max(1.0, abs(y)) for x, y in zip(a, b)):
                return self.add(name, "obb %s %r, node %d of the pages has %r" % (key, a, node["index"], b))

    def check_legacy_refs(self, folder, name, doc):
        kinds = {"geometryData": ("bin",), "attributeData": ("bin",), "featureData": ("json",),
                 "textureData": TEXTURE_KINDS}
        for key, k in kinds.items():
            for ref in doc.get(key) or []:
                base = join_href(folder, ref.get("href") if isinstance(ref, dict) else None, self.k, name)
                if base is not None:
                    self.k.resolve(base, k, name)
        shared = doc.get("sharedResource")
        if isinstance(shared, dict):
            base = join_href(folder, shared.get("href"), self.k, name)
            if base is not None:
                shared_name, shared_doc = self.k.load_json(base + "/sharedResource", name)
                if isinstance(shared_doc, dict):
                    self.check_texture_lengths(base, shared_name, shared_doc)

    def check_texture_lengths(self, base, name, shared):
        """The byte lengths that a shared resource gives its texture images against the files."""
        textures = shared.get("textureDefinitions")
        for tex in (textures.values() if isinstance(textures, dict) else []):
            for image in (tex.get("images") or []) if isinstance(tex, dict) else []:
                hrefs, lengths = image.get("href"), image.get("length")
                if isinstance(hrefs, str):
                    hrefs, lengths = [hrefs], [lengths]
                if not isinstance(hrefs, list) or not isinstance(lengths, list) or len(hrefs) != len(lengths):
                    self.add(name, "texture image hrefs and lengths do not pair up")
                    continue
                for href, length in zip(hrefs, lengths):
                    path = join_href(base, href, self.k, name)
                    if path is None:
                        continue
                    _, data = self.k.load(path, TEXTURE_KINDS, name)
                    if data is not None and length is not None and length != len(data):
                        self.add(name, "texture %s has length %r, the file holds %d bytes" % (href, length, len(data)))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Check a converted 1.9 scene layer package or folder.")
    parser.add_argument("layer", help="a .slpk package, or a folder holding the extracted layer")
    parser.add_argument("--json", action="store_true", help="print the findings as one JSON object")
    parser.add_argument("--require-tools", action="store_true",
                        help="a missing Pillow or draco_decoder is a finding instead of a note")
    parser.add_argument("--no-node-documents", action="store_true",
                        help="do not walk the node documents from the store's rootNode (layers of version 1.7 and"
                             " 1.8 made by other writers need none)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="Draco decoders run at once")
    args = parser.parse_args(argv)
    if not os.path.exists(args.layer):
        print("check_slpk: %s does not exist" % args.layer, file=sys.stderr)
        return 2

    findings = slpk_store.Findings()
    notes = []
    decoder = fmt.draco_decoder()
    if decoder is None:
        notes.append("draco_decoder not found: Draco blobs were not decoded")
    if fmt.Image is None:
        notes.append("Pillow not found: JPEG and PNG textures were checked by their headers only")
    if args.require_tools:
        for note in notes:
            findings.add("(checker)", note)
    store = slpk_store.open_store(args.layer, findings)
    checker = None
    try:
        if store.ok:
            with tempfile.TemporaryDirectory(prefix="check_slpk") as workdir, \
                    concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
                checker = Checker(store, findings, decoder, workdir, pool)
                checker.node_documents = not args.no_node_documents
                try:
                    checker.check()
                except Exception as e:  # a shape of damage the checks above did not foresee
                    findings.add("(checker)", "stopped on damaged input: %s: %s" % (type(e).__name__, e))
    finally:
        store.close()

    counts = checker.stats if checker else {}
    if args.json:
        print(json.dumps({"layer": args.layer, "clean": not findings.items, "checked": counts, "notes": notes,
                          "findings": [{"entry": e, "message": m} for e, m in findings.items]}, indent=1))
    else:
        for note in notes:
            print("note: " + note, file=sys.stderr)
        for entry, message in findings.items:
            print("%s: %s" % (entry, message))
        what = ", ".join("%d %s" % (v, k) for k, v in counts.items())
        verdict = "%d findings" % len(findings) if findings.items else "clean"
        print("check_slpk: %s: %s (%s)" % (args.layer, verdict, what or "nothing read"))
    return 1 if findings.items else 0


if __name__ == "__main__":
    sys.exit(main())
