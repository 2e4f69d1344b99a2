#pragma once
// Node traits for Boost.Intrusive's red-black tree algorithms with the colour kept in the lowest
// bit of the parent pointer. The sweeps find every position themselves with exact orientation
// tests; they use only the algorithms' insert-before, erase and stepping.
#include <boost/intrusive/rbtree_algorithms.hpp>
#include <cstdint>

namespace quarn::msh::detail {

struct Tree_node {
  uintptr_t parent_and_colour;
  Tree_node* left;
  Tree_node* right;
};

struct Compact_tree_traits {
  using node = Tree_node;
  using node_ptr = Tree_node*;
  using const_node_ptr = const Tree_node*;
  using color = unsigned;

  static node_ptr get_parent(const_node_ptr n) { return reinterpret_cast<node_ptr>(n->parent_and_colour & ~uintptr_t{1}); }
  static void set_parent(node_ptr n, node_ptr p) {
    n->parent_and_colour = reinterpret_cast<uintptr_t>(p) | (n->parent_and_colour & 1);
  }
  static node_ptr get_left(const_node_ptr n) { return n->left; }
  static void set_left(node_ptr n, node_ptr l) { n->left = l; }
  static node_ptr get_right(const_node_ptr n) { return n->right; }
  static void set_right(node_ptr n, node_ptr r) { n->right = r; }
  static color get_color(const_node_ptr n) { return color(n->parent_and_colour & 1); }
  static void set_color(node_ptr n, color c) { n->parent_and_colour = (n->parent_and_colour & ~uintptr_t{1}) | c; }
  static color black() { return 1; }
  static color red() { return 0; }
};

static_assert(alignof(Tree_node) >= 2, "the colour bit needs aligned nodes");

using Tree = boost::intrusive::rbtree_algorithms<Compact_tree_traits>;

}  // namespace quarn::msh::detail
