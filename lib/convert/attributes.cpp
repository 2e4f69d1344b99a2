// Attribute definitions, the attribute buffers of each node (date values rewritten as ISO 8601
// text when the run has a date format) and the statistics documents.
#include <algorithm>

#include "convert/detail/layer_writer_impl.h"
#include "reader/attribute_buffer.h"
#include "reader/stats_resource_impl.h"
#include "resources/attribute_buffer_builder.h"
#include "utl/message_ids.h"

namespace quarn::i3s::detail {

// Callers hold attribute_mutex_. A negative set or index clamps to 0, and both the list of sets
// and the chosen set grow to reach the slot: index 5 in an empty set 0 creates set 0 with six
// slots.
Attribute_slot& Layer_writer_impl::attribute_slot_at(int32_t attribute_set, int32_t index) {
  const size_t s = static_cast<size_t>(std::max(attribute_set, 0));
  const size_t i = static_cast<size_t>(std::max(index, 0));
  if (attribute_definitions_.size() <= s) attribute_definitions_.resize(s + 1);
  auto& set = attribute_definitions_[s];
  if (set.size() <= i) set.resize(i + 1);
  return set[i];
}

status_t Layer_writer_impl::define_attribute(int32_t index, const Attribute_definition& definition,
                                             int32_t attribute_set) {
  // The definition is replaced even when its type clashes with the earlier one, so a mismatch is
  // reported but the new definition still stands.
  Value_type before = Value_type::not_set;
  {
    std::lock_guard lock(attribute_mutex_);
    Attribute_slot& slot = attribute_slot_at(attribute_set, index);
    before = slot.definition.value_type;
    slot.definition = definition;
  }
  // A clash is reported only when both the old and the new type are set and they differ; an unset
  // type on either side is accepted.
  if (definition.value_type == Value_type::not_set || before == Value_type::not_set ||
      before == definition.value_type)
    return k_status_success;
  utl::log_error3(tracker(), msg::IDS_I3S_TYPE_MISMATCH, "attribute", value_type_to_string(before),
                  value_type_to_string(definition.value_type));
  return msg::IDS_I3S_TYPE_MISMATCH;
}

// Replaces any statistics stored earlier for that slot.
status_t Layer_writer_impl::set_attribute_stats(int32_t index, std::shared_ptr<Stats_attribute> statistics,
                                                int32_t attribute_set) {
  std::lock_guard lock(attribute_mutex_);
  attribute_slot_at(attribute_set, index).statistics = std::move(statistics);
  return k_status_success;
}

namespace {

// The values of `buffer` as strings of ISO 8601 dates. Null after 7011 when a value does not
// read in the date format.
std::optional<utl::Buffer_view<const char>> convert_dates(const utl::Date_format& format, const Attribute_buffer& buffer,
                                                          const std::string& key, Date_stats& stats,
                                                          utl::Basic_tracker* trk) {
  // A negative count from the buffer is treated as zero values.
  const int32_t count = std::max(buffer.get_count(), 0);
  Attribute_buffer_builder builder(Value_type::date, count);
  for (int32_t i = 0; i < count; ++i) {
    std::string text = buffer.get_string(i);
    // An empty string becomes a null value.
    if (text.empty()) {
      builder.append_null();
      continue;
    }
    // Text that starts with a zero byte is kept without parsing, and it is given a terminating
    // zero if it lacks one.
    if (text.front() == '\0') {
      if (text.back() != '\0') text.push_back('\0');
      builder.append_string(text.data(), static_cast<int64_t>(text.size()));
      continue;
    }
    // The stored text ends in its terminating zero, which is no part of the date.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    utl::Date_fields fields;
    if (!format.parse_date(text, fields)) {
      utl::log_error3(trk, msg::IDS_I3S_EXPECTS, "layer.attributeStorageInfo." + key, format.pattern, text);
      return std::nullopt;
    }
    const std::string iso = utl::format_iso8601(format.to_epoch_ms(fields), format);
    // The extra byte stores the terminating zero that c_str provides. Only converted texts are
    // counted in the statistics.
    builder.append_string(iso.c_str(), static_cast<int64_t>(iso.size()) + 1);
    count_date(stats, iso, 1);
  }
  const std::string& bytes = builder.bytes();
  // The result is a copy of the builder's bytes and does not depend on the builder's lifetime.
  return utl::make_buffer_copy(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

status_t Layer_writer_impl::prepare_attributes(const Mesh_content& mesh, Node_write_state& state) {
  const auto& buffers = mesh.attributes;
  if (buffers.empty()) return k_status_success;
  const Context* ctx = builder_->context.get();
  const bool dates = ctx && ctx->date_format;
  struct Failure {
    int32_t id = 0;
    std::string a1, a2, a3;
  } failure;
  std::vector<std::string> date_keys(buffers.size());  // the key of each buffer to convert
  state.attribute_buffers.assign(buffers.size(), std::nullopt);
  {
    std::lock_guard lock(attribute_mutex_);
    // Only set 0 is checked. When no set exists, it is created with one slot per buffer. Otherwise
    // a buffer past the set's size fails: four buffers and three slots fail at i = 3.
    if (attribute_definitions_.empty()) attribute_definitions_.emplace_back(buffers.size());
    auto& set = attribute_definitions_.front();
    const size_t n = set.size();
    for (size_t i = 0; i < buffers.size() && failure.id == 0; ++i) {
      if (i >= n) {
        failure = {msg::IDS_I3S_OUT_OF_RANGE_ID, "attribute", std::to_string(i), std::to_string(n)};
        break;
      }
      if (!buffers[i]) continue;
      const Value_type t = buffers[i]->get_value_type();
      Attribute_definition& d = set[i].definition;
      // The first buffer seen for an unset slot fixes that slot's type.
      if (d.value_type == Value_type::not_set) d.value_type = t;
      if (d.value_type != t) {
        failure = {msg::IDS_I3S_TYPE_MISMATCH, "attribute", std::string(value_type_to_string(t)),
                   std::string(value_type_to_string(d.value_type))};
        break;
      }
      // A date buffer is left null in the state here and filled in by the second loop; every other
      // buffer shares its values directly.
      if (t == Value_type::date && dates) {
        date_keys[i] = d.key;
        d.time_encoding = Time_encoding::ecma_iso8601;
      } else {
        state.attribute_buffers[i] = buffers[i]->get_values();
      }
    }
  }
  // The failure is logged after the lock has been released.
  if (failure.id != 0) {
    utl::log_error3(tracker(), failure.id, failure.a1, failure.a2, failure.a3);
    return failure.id;
  }
  for (size_t i = 0; i < buffers.size(); ++i) {
    // This is the same test that chose date_keys in the first loop, so each buffer converted here
    // has its key recorded.
    if (!buffers[i] || buffers[i]->get_value_type() != Value_type::date || !dates) continue;
    Date_stats seen;
    auto converted = convert_dates(*ctx->date_format, *buffers[i], date_keys[i], seen, tracker());
    // convert_dates has already logged the unreadable value.
    if (!converted) return msg::IDS_I3S_INTERNAL_ERROR;
    state.attribute_buffers[i] = std::move(*converted);
    // The lock is taken only to merge this buffer's date statistics; the conversion above runs
    // without it.
    std::lock_guard lock(attribute_mutex_);
    merge_dates(attribute_stats_[static_cast<int32_t>(i)], seen);
  }
  // The node points its attribute resource at its own index only when at least one buffer has
  // bytes.
  if (std::any_of(state.attribute_buffers.begin(), state.attribute_buffers.end(),
                  [](const auto& b) { return b && b->size > 0; }))
    state.page_node.mesh.attribute.resource = state.page_node.index;
  return k_status_success;
}

}  // namespace quarn::i3s::detail

namespace quarn::i3s {

void count_date(Date_stats& stats, const std::string& text, int64_t count) {
  stats.total += static_cast<uint64_t>(count);
  // The total equals count only when it was zero before this call, so the first text sets both
  // smallest and largest.
  if (stats.total == static_cast<uint64_t>(count) || text < stats.smallest) stats.smallest = text;
  if (stats.total == static_cast<uint64_t>(count) || text > stats.largest) stats.largest = text;
  auto it = stats.counts.find(text);
  if (it != stats.counts.end()) {
    it->second += count;
  } else if (stats.used_bytes < stats.byte_budget) {
    stats.counts.emplace(text, count);
    stats.used_bytes += static_cast<int64_t>(text.size());
  }
}

void merge_dates(Date_stats& into, const Date_stats& from) {
  if (from.total == 0) return;
  const uint64_t before = into.total;
  // Replaying the listed texts adds only their counts to the total.
  for (const auto& [text, count] : from.counts) count_date(into, text, count);
  // Texts beyond the node's own map were counted in its total but not listed.
  into.total = before + from.total;
  if (before == 0 || from.smallest < into.smallest) into.smallest = from.smallest;
  if (before == 0 || from.largest > into.largest) into.largest = from.largest;
}

}  // namespace quarn::i3s

