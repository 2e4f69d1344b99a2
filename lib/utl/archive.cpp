/*
 * Holds the error bookkeeping of the input archive and the typed read and write helpers of both
 * archive sides. add_error either lists an error or makes it the archive's failure, depending on
 * the innermost filter set by push_error_filter. pop_error_filter reports what was listed since
 * its push. take_errors hands the list out with texts built by archive_error_text.
 */
#include "utl/archive.h"

#include <cassert>

namespace quarn::utl {

std::string archive_error_text(uint32_t kind, std::string_view path, std::string_view message) {
  auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
  switch (kind) {
    case k_archive_member_not_found: return "JSON node not found:" + quoted(path);
    case k_archive_no_object: return "JSON Object scope error: " + quoted(path);
    case k_archive_anonymous_field: return "JSON Object is expected for anonynous field:" + quoted(path);
    case k_archive_unknown_enum:
      return "JSON string " + quoted(path) + " is not a known value for this enumeration (" + std::string(message) +
             ")";
    case k_archive_unexpected_array: return "\"Unexpected JSON array: " + quoted(path);
    case k_archive_unexpected_object: return "\"Unexpected JSON object: " + quoted(path);
    case k_archive_array_expected: return "\"JSON array expected: " + quoted(path);
    case k_archive_array_too_long: return "\"JSON array " + quoted(path) + " must be of size " + quoted(message);
    case k_archive_object_expected: return "\"Object expected: " + quoted(path);
    case k_archive_not_convertible: return std::string(message);
    default: return {};
  }
}

void Archive_in::push_error_filter(uint32_t mask) {
  // Storing the list size at push lets the matching pop look only at errors listed since then,
  // including those from nested scopes.
  filters_.push_back(Filter{mask, static_cast<uint32_t>(errors_.size())});
}

bool Archive_in::pop_error_filter(uint32_t* kinds) {
  // The bottom entry belongs to the archive itself; popping it is our own mistake.
  assert(filters_.size() > 1);
  const Filter top = filters_.back();
  // Even with the assert compiled out the bottom filter is never removed, so add_error can always
  // read filters_.back().
  if (filters_.size() > 1) filters_.pop_back();
  uint32_t found = 0;
  bool any = false;
  for (size_t i = top.error_count_at_push; i < errors_.size(); ++i) {
    found |= errors_[i].kind;
    any = true;
  }
  if (kinds) *kinds = found;
  return any;
}

void Archive_in::take_errors(std::vector<Archive_error>& out) {
  out.clear();
  out.reserve(errors_.size());
  for (const Listed_error& e : errors_) out.push_back({e.kind, e.path, archive_error_text(e.kind, e.path, e.message)});
  errors_.clear();
  // Scopes still open must not look past the emptied list.
  for (Filter& f : filters_) f.error_count_at_push = 0;
}

void Archive_in::add_error(uint32_t kind, std::string_view message) {
  std::string path = get_path();
  // Only the innermost mask counts: with mask 1|8 an unknown enum (8) is listed while an expected
  // array (64) fails the archive, and a nested push with mask 0 makes every kind fail again.
  if ((filters_.back().mask & kind) != 0) {
    errors_.push_back({kind, std::move(path), std::string(message)});
    return;
  }
  failure_kind_ = kind;
  failure_path_ = std::move(path);
  failure_message_ = std::string(message);
}

void Archive_in::clear_visit_errors() {
  // Back to the single bottom filter with mask 0, so no kind is tolerated until the next push.
  filters_.assign(1, Filter{});
  errors_.clear();
  failure_kind_ = 0;
  failure_path_.clear();
  failure_message_.clear();
}

std::string Archive_in::get_error_text() const {
  // With no archive failure this is the parse error text, which is empty when the document parsed.
  if (failure_kind_ == 0) return parse_error_;
  return archive_error_text(failure_kind_, failure_path_, failure_message_);
}

// Each typed read forwards to the template read, which returns at once on a failed archive.
Archive_in& Archive_in::read_string(std::string& out) { return read(out); }
Archive_in& Archive_in::read_int64(int64_t& out) { return read(out); }
Archive_in& Archive_in::read_uint64(uint64_t& out) { return read(out); }
Archive_in& Archive_in::read_double(double& out) { return read(out); }

Archive_out& Archive_out::write_bool(bool value) { return write(value); }
Archive_out& Archive_out::write_int32(int32_t value) { return write(value); }
Archive_out& Archive_out::write_string(std::string_view value) {
  write_value(Variant(value));
  return *this;
}

}  // namespace quarn::utl
