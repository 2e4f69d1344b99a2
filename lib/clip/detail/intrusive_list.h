#pragma once
// A doubly linked list threaded through a hook member of its nodes, so that pooled nodes can
// move between lists without allocating. Trivially destructible: nodes are released with their
// pool, never destroyed one by one.
namespace quarn::msh::detail {

template <class T>
struct List_hook {
  T* prev = nullptr;
  T* next = nullptr;
};

template <class T, List_hook<T> T::*Hook>
struct Intrusive_list {
  T* first = nullptr;
  T* last = nullptr;

  bool empty() const { return first == nullptr; }
  static T* next(const T* x) { return (x->*Hook).next; }
  static T* prev(const T* x) { return (x->*Hook).prev; }

  // Inserts x before pos (at the end when pos is null).
  void insert_before(T* pos, T* x) {
    List_hook<T>& h = x->*Hook;
    h.next = pos;
    h.prev = pos ? (pos->*Hook).prev : last;
    if (h.prev)
      (h.prev->*Hook).next = x;
    else
      first = x;
    if (pos)
      (pos->*Hook).prev = x;
    else
      last = x;
  }
  void push_back(T* x) { insert_before(nullptr, x); }
  void push_front(T* x) { insert_before(first, x); }
  void erase(T* x) {
    List_hook<T>& h = x->*Hook;
    if (h.prev)
      (h.prev->*Hook).next = h.next;
    else
      first = h.next;
    if (h.next)
      (h.next->*Hook).prev = h.prev;
    else
      last = h.prev;
    h.prev = h.next = nullptr;
  }
  // Moves every node of `other` to the end of this list.
  void splice_back(Intrusive_list& other) {
    if (other.empty()) return;
    if (last) {
      (last->*Hook).next = other.first;
      (other.first->*Hook).prev = last;
    } else {
      first = other.first;
    }
    last = other.last;
    other.first = other.last = nullptr;
  }
  T* pop_front() {
    T* x = first;
    if (x) erase(x);
    return x;
  }
};

}  // namespace quarn::msh::detail
