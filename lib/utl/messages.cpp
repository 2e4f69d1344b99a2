/*
 * Looks up and formats texts of a compiled-in string table. find_entry binary-searches the entries
 * by id, load_string returns an entry's text, format_message prefixes the level word and
 * substitutes numbered placeholders, and message_id_names builds, once, a map from ids to symbolic
 * names.
 */
#include "utl/messages.h"

#include <algorithm>

#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::utl {

namespace {

const Message_entry* find_entry(const Message_table& table, int32_t id) {
  // lower_bound relies on the entries being sorted by id; a missing id lands on a larger id or on
  // the end, and the next line rejects both.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), id,
                             [](const Message_entry& e, int32_t key) { return e.id < key; });
  if (it == table.entries.end() || it->id != id) return nullptr;
  return &*it;
}

std::map<int32_t, std::string> build_name_map() {
  std::map<int32_t, std::string> names;
  for (const Message_entry& e : detail::compiled_message_table().entries) {
    if (!e.name.empty()) names.insert(make_message_id_entry(e.id, e.name));
  }
  return names;
}

}  // namespace

const Message_table* get_program_module() { return &detail::compiled_message_table(); }

std::wstring load_string(const Message_table* module, int32_t id) {
  if (module == nullptr) return {};
  const Message_entry* e = find_entry(*module, id);
  if (e == nullptr || !e->has_text) return {};
  return std::wstring(e->text);
}

std::wstring format_message(const Message_table* module, int32_t id, int32_t level, uint64_t count,
                            const std::string* args) {
  if (module == nullptr) return {};
  if (args == nullptr) count = 0;
  const std::wstring text = load_string(module, id);
  std::wstring out;
  if (level >= 1 && level <= 3) {
    // The level words follow "Debug" in level order.
    out = load_string(module, msg::IDS_STR_DEBUG + level);
    out += L" : ";
  }
  size_t l = 0;
  while (l < text.size()) {
    const size_t m = text.find(L'%', l);
    if (m == std::wstring::npos || m + 1 == text.size()) {
      out.append(text, l, std::wstring::npos);
      break;
    }
    out.append(text, l, m - l);
    const wchar_t digit = text[m + 1];
    // Only one digit is read, so "%12" inserts argument 1 followed by "2". A '%' before a
    // non-digit or before '0' gives k = 0, and both characters are dropped.
    const uint64_t k = (digit >= L'0' && digit <= L'9') ? static_cast<uint64_t>(digit - L'0') : 0;
    if (k >= 1 && k <= count) out += utf8_to_utf16(args[k - 1]);
    l = m + 2;
  }
  return out;
}

std::pair<int32_t, std::string> make_message_id_entry(int32_t id, std::string_view name) {
  return {id, std::string(name)};
}

const std::map<int32_t, std::string>& message_id_names() {
  // A function-local static is initialised only once, even when the first calls are concurrent.
  static const std::map<int32_t, std::string> names = build_name_map();
  return names;
}

}  // namespace quarn::utl
