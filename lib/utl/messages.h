#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::utl {

// One record of the string table. `name` is empty for an id without a symbolic name;
// `has_text` tells an id without a text from one whose text is empty.
struct Message_entry {
  int32_t id = 0;
  std::string_view name;
  std::wstring_view text;
  bool has_text = false;
};

// A string table: entries sorted by id, each id once, so lookups can binary-search.
struct Message_table {
  std::span<const Message_entry> entries;
};

// The program's own string table, compiled in. Never null; the tracker keeps the pointer, and a
// null table stands for "no string table found" (every formatted text then comes out empty).
const Message_table* get_program_module();

// The text of `id` in `module`; empty when the module is null, the id has no text, or the text
// is empty.
std::wstring load_string(const Message_table* module, int32_t id);

// The text of `id` with "%1".."%9" replaced by the matching argument (UTF-8, converted to wide),
// prefixed by the level word and " : " for levels 1 to 3. A placeholder without its argument, and
// '%' with any other following character, vanish; a '%' ending the text stays. Empty when the
// module is null. `args` points at `count` strings (may be null when `count` is 0). No state:
// callable from any thread.
std::wstring format_message(const Message_table* module, int32_t id, int32_t level, uint64_t count,
                            const std::string* args);

// One {id, symbolic name} pair of the list the name map is built from.
std::pair<int32_t, std::string> make_message_id_entry(int32_t id, std::string_view name);

// Symbolic name ("IDS_...") of every message id that has one. Built on first use, read-only
// afterwards; the run log writes the decimal id for an id missing here.
const std::map<int32_t, std::string>& message_id_names();

namespace detail {
// Defined in the source that the build generates from res/messages.tsv.
const Message_table& compiled_message_table();
}  // namespace detail

}  // namespace quarn::utl
