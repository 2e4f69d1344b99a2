#pragma once
// Counts, for one walk of one layer, the loads of each kind of resource and how many failed, and
// tells when too many of one kind failed.
#include <array>
#include <atomic>
#include <cstdint>

#include "utl/tracker.h"

namespace quarn::i3s {

// The kinds of resource a walk counts.
enum class Res_type : int32_t {
  layer_document = 0,
  node = 1,  // a node page or a legacy node index document
  geometry = 2,
  texture = 3,
  attribute = 4,
  shared_resource = 5,
  statistics = 6,  // never counts toward the failure limit
  features = 7,
  none = 8,
};

class Resource_tracker {
 public:
  virtual ~Resource_tracker() = default;
  // The kind the next count_current counts (the sequential walk sets it before each load).
  virtual void set_current_type(Res_type kind) = 0;
  // One load of `kind`; kinds outside the eight counted ones are ignored. Any thread.
  virtual void count(bool ok, Res_type kind) = 0;
  // One load of the current kind, which then goes back to none.
  virtual void count_current(bool ok) = 0;
  // Posts 8091 at Information with the attempts per kind, "a,b,c,d,e,f,g,h"; nothing without a
  // tracker.
  virtual void report(utl::Tracker_arg trk) const = 0;
  // False once one kind had too many failures; it never turns true again.
  virtual bool is_ok() const = 0;
};

class Resource_tracker_impl final : public Resource_tracker {
 public:
  // A kind has too many failures from its 10th failure on, while more than a quarter of its
  // loads failed.
  static constexpr int32_t k_min_failures = 10;
  static constexpr double k_failure_ratio = 0.25;

  void set_current_type(Res_type kind) override { current_ = kind; }
  void count(bool ok, Res_type kind) override;
  void count_current(bool ok) override;
  void report(utl::Tracker_arg trk) const override;
  bool is_ok() const override { return !too_many_.load(); }

  int32_t attempts(Res_type kind) const;
  int32_t failures(Res_type kind) const;

 private:
  static constexpr size_t k_kinds = 8;
  std::array<std::atomic<int32_t>, k_kinds> failures_{};
  std::array<std::atomic<int32_t>, k_kinds> attempts_{};
  std::atomic<bool> too_many_{false};
  Res_type current_ = Res_type::none;  // the sequential walk's; one thread
};

}  // namespace quarn::i3s
