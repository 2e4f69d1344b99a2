#pragma once
// The large textured layer of the conversion benchmark: a 3DObject layer of version 1.7 whose
// nodes form a quadtree over a rolling terrain, each node an indexed grid mesh (shared vertices,
// normals, uvs, feature ids) in Draco, a JPEG texture of noise and gradients, and attribute
// buffers of five fields. Built from fixed numbers, so two runs write identical bytes. Never
// made by the test suite, which only tries a few small nodes.
#include <filesystem>

#include "support/test_layers.h"

namespace quarn::testgen {

struct Bench_layer_options {
  int node_count = 80;               // nodes of the quadtree, filled level by level
  int triangles_per_node = 31'250;   // about: each node is a square grid of cells of two triangles
  int texture_size = 512;            // width and height of every node's JPEG
  int threads = 0;                   // generating threads; 0: one per core
};

// The benchmark's layer (80 nodes of 31,250 triangles: 2.5 million) with its node count
// multiplied by `scale` (the memory check converts a layer 4 times larger).
Bench_layer_options bench_layer_options(int scale);

// Writes the layer at `out` as a folder or as a package with the hash index. False when the
// options are out of range (no nodes, fewer than 2 triangles or a texture side below 8) or
// anything could not be encoded or written; posts nothing.
bool write_bench_layer(const Bench_layer_options& options, const std::filesystem::path& out, Test_layer_form form);

}  // namespace quarn::testgen
