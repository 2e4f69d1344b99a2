/*
 * Writes archive visits as JSON text to a stream the caller owns, quoting keys and strings through
 * json_escape. A stack of member counts, one per open object, decides whether a field needs a
 * leading comma, and begin_field writes nothing when no object is open. A code given to
 * set_rtti_code before begin_object is written as that object's first member "_rtti_code_" and
 * then cleared. Array brackets and separators are written only as the caller drives them.
 */
#include "utl/archive_out_json.h"

#include <cmath>
#include <sstream>

#include "utl/base64.h"

namespace quarn::utl {

namespace {

// The escape of one byte, or an empty view when the byte goes out as it is.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return {};
  }
}

bool is_non_finite(const Variant& value) {
  if (const float* f = value.get_if<float>()) return !std::isfinite(*f);
  if (const double* d = value.get_if<double>()) return !std::isfinite(*d);
  return false;
}

}  // namespace

void json_escape(std::ostream& out, std::string_view text) {
  // Runs of plain bytes go out in one write, so a text without escapes is never copied.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 upward other than quote and backslash pass, UTF-8 lead and continuation
    // bytes included.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.write(text.data() + start, static_cast<std::streamsize>(i - start));
    start = i + 1;
    std::string_view esc = short_escape(c);
    if (!esc.empty()) {
      out << esc;
    } else {
      static constexpr char k_hex[] = "0123456789abcdef";
      const char u[] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xF]};
      out.write(u, sizeof(u));
    }
  }
  // Writes the plain run that follows the last escape, or the whole text when nothing needed
  // escaping.
  out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

std::string json_escape(std::string_view text) {
  std::ostringstream out;
  json_escape(out, text);
  return std::move(out).str();
}

Archive_out_json::Archive_out_json(std::ostream& out, uint32_t flags, uint32_t version)
    : Archive_out(flags), out_(out), version_(version) {}

void Archive_out_json::begin_object(std::string_view) {
  out_ << "{\n";
  member_counts_.push_back(0);
  if (rtti_code_ != -1) {
    const int32_t code = rtti_code_;
    // Cleared before the member is written so the code belongs to this object alone and not to
    // objects nested later.
    rtti_code_ = -1;
    begin_field("_rtti_code_");
    write_int32(code);
    end_field("_rtti_code_");
  }
}

void Archive_out_json::end_object(std::string_view) {
  out_ << "\n}\n";
  if (!member_counts_.empty()) member_counts_.pop_back();
}

bool Archive_out_json::begin_field(const char* key) {
  if (member_counts_.empty()) return false;
  // A comma goes only before the second and later members of the innermost object.
  if (member_counts_.back() >= 1) out_ << ",\n";
  out_ << '"';
  // Fixed names pass unchanged; a key made from outside text must not break the document.
  json_escape(out_, key ? std::string_view(key) : std::string_view());
  out_ << "\" : ";
  ++member_counts_.back();
  return true;
}

bool Archive_out_json::end_field(const char*) { return true; }

void Archive_out_json::begin_array(uint64_t) { out_ << '['; }

void Archive_out_json::write_separator() { out_ << ", "; }

void Archive_out_json::end_array(uint64_t) { out_ << ']'; }

void Archive_out_json::write_value(const Variant& value) {
  switch (value.kind()) {
    case Variant_kind::string:
      out_ << '"';
      json_escape(out_, *value.get_if<std::string>());
      out_ << '"';
      return;
    case Variant_kind::wstring:
      out_ << '"';
      json_escape(out_, value.to_string());
      out_ << '"';
      return;
    case Variant_kind::null: out_ << "null"; return;
    default: break;
  }
  // "inf" or "nan" would make the whole document unreadable.
  if (is_non_finite(value)) {
    out_ << "null";
    return;
  }
  // Every remaining finite kind goes out as its to_string text.
  out_ << value.to_string();
}

void Archive_out_json::write_binary(std::span<const std::byte> bytes) {
  out_ << '"' << base64_encode(bytes.data(), bytes.size()) << '"';
}

void Archive_out_json::write_json(std::string_view json) {
  // An empty text is written as null so the member still has a value and the document stays JSON.
  if (json.empty()) {
    out_ << "null";
    return;
  }
  out_ << json;
}

}  // namespace quarn::utl
