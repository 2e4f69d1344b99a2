/*
 * Counts load attempts and failures per resource kind in atomic counters, and sets a one-way flag
 * when one kind fails too often.
 */
#include "reader/resource_tracker.h"

#include <string>

#include "reader/detail/decimal.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// Only the eight kinds below none index the arrays; none and any other value are ignored.
bool counted(Res_type kind) {
  const auto k = static_cast<int32_t>(kind);
  return k >= 0 && k < static_cast<int32_t>(Res_type::none);
}

}  // namespace

void Resource_tracker_impl::count(bool ok, Res_type kind) {
  if (!counted(kind)) return;
  const auto k = static_cast<size_t>(kind);
  attempts_[k].fetch_add(1);
  if (ok) return;
  const int32_t failures = failures_[k].fetch_add(1) + 1;
  // E.g. 10 failures in 30 loads is a ratio of 0.33, over 0.25, so the flag is set; 10 failures in
  // 40 loads is exactly 0.25 and does not set it.
  if (failures < k_min_failures || kind == Res_type::statistics) return;
  // The counters as they now stand: a decision may mix moments of other threads, which only
  // shifts when the flag is set.
  const double ratio = static_cast<double>(failures_[k].load()) / static_cast<double>(attempts_[k].load());
  if (ratio > k_failure_ratio) too_many_.exchange(true);
}

void Resource_tracker_impl::count_current(bool ok) {
  count(ok, current_);
  // Going back to none makes a second count_current without set_current_type count nothing.
  current_ = Res_type::none;
}

void Resource_tracker_impl::report(utl::Tracker_arg trk) const {
  std::string text;
  for (size_t k = 0; k < k_kinds; ++k) {
    if (k) text += ",";
    text += detail::decimal(attempts_[k].load());
  }
  utl::log_message1(trk, utl::k_level_info, msg::IDS_SLL_LOADED_RESOURCES, text);
}

int32_t Resource_tracker_impl::attempts(Res_type kind) const {
  return counted(kind) ? attempts_[static_cast<size_t>(kind)].load() : 0;
}

int32_t Resource_tracker_impl::failures(Res_type kind) const {
  return counted(kind) ? failures_[static_cast<size_t>(kind)].load() : 0;
}

}  // namespace quarn::i3s
