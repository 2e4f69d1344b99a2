/*
 * Implements copying, comparison and conversion of Variant, which either owns its value (scalars
 * in the 8-byte payload, texts as heap strings) or points at an outside variable. value_address
 * hides that difference, so copy_from, operator==, to_string and to_double all read through one
 * pointer whatever the storage. Copies always come out owned, while moves carry a reference along
 * unchanged. release must run before a payload is reused, and parse_double_text backs to_double
 * for texts.
 */
#include "utl/variant.h"

#include <array>
#include <charconv>
#include <cmath>

#include "utl/text.h"

namespace quarn::utl {

namespace {

// Bytes of the value of each scalar kind, indexed by the kind number.
constexpr std::array<size_t, 11> k_scalar_size = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 1};

// Relies on the kind numbers: every kind up to boolean (0 to 10) is a scalar, and only those kinds
// may index k_scalar_size.
bool is_scalar(Variant_kind kind) { return static_cast<uint8_t>(kind) <= static_cast<uint8_t>(Variant_kind::boolean); }

size_t scalar_size(Variant_kind kind) { return k_scalar_size[static_cast<uint8_t>(kind)]; }

// For floats, std::to_chars without a format is the shortest round trip, choosing fixed over
// exponent notation on a tie, with "inf", "nan" and "-nan" for the non-finite values.
template <class T>
std::string number_text(const void* address) {
  T value;
  // memcpy reads the bytes whatever the storage at address is declared as, e.g. a float kept in
  // the uint64_t raw member.
  std::memcpy(&value, address, sizeof(T));
  // 64 chars hold any 64-bit integer and the shortest round-trip text of any float or double, so
  // to_chars does not run out of room here.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, res.ptr);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

Variant::Variant(const Variant& other) {
  // Zeroed first so a scalar narrower than 8 bytes leaves no indeterminate upper bytes, and a null
  // copy holds 0.
  payload_.raw = 0;
  copy_from(other);
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  // Frees an owned text of the old kind before the payload is reused; a by-reference Variant frees
  // nothing.
  release();
  payload_.raw = 0;
  by_ref_ = false;
  copy_from(other);
  return *this;
}

Variant::Variant(Variant&& other) noexcept : payload_(other.payload_), kind_(other.kind_), by_ref_(other.by_ref_) {
  // The source is left null and not by-reference, so its destructor frees nothing that now belongs
  // to this Variant.
  other.payload_.raw = 0;
  other.kind_ = Variant_kind::null;
  other.by_ref_ = false;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  release();
  payload_ = other.payload_;
  kind_ = other.kind_;
  by_ref_ = other.by_ref_;
  other.payload_.raw = 0;
  other.kind_ = Variant_kind::null;
  other.by_ref_ = false;
  return *this;
}

void Variant::copy_from(const Variant& other) {
  kind_ = other.kind_;
  // A copy of a by-reference Variant takes the target's current value: a ref to an int32_t holding
  // 7 copies to an owned 7, and stores into the copy never reach the target.
  by_ref_ = false;
  if (kind_ == Variant_kind::string) {
    payload_.str = new std::string(*static_cast<const std::string*>(other.value_address()));
  } else if (kind_ == Variant_kind::wstring) {
    payload_.wstr = new std::wstring(*static_cast<const std::wstring*>(other.value_address()));
  } else if (is_scalar(kind_)) {
    // Only scalar_size(kind_) bytes are copied, e.g. 2 for int16, over the zeroed payload; null
    // copies nothing.
    std::memcpy(&payload_.raw, other.value_address(), scalar_size(kind_));
  }
}

void Variant::release() noexcept {
  // A referenced target belongs to the caller and is never deleted.
  if (by_ref_) return;
  if (kind_ == Variant_kind::string) delete payload_.str;
  if (kind_ == Variant_kind::wstring) delete payload_.wstr;
}

const void* Variant::value_address() const noexcept {
  if (by_ref_) return payload_.ref;
  if (kind_ == Variant_kind::string) return payload_.str;
  if (kind_ == Variant_kind::wstring) return payload_.wstr;
  return &payload_.raw;
}

bool Variant::operator==(const Variant& other) const {
  // Ownership does not count: an owned int32_t 5 equals a reference to an int32_t holding 5.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Variant_kind::null: return true;
    case Variant_kind::string: return *get_if<std::string>() == *other.get_if<std::string>();
    case Variant_kind::wstring: return *get_if<std::wstring>() == *other.get_if<std::wstring>();
    // Compares through value_address, so references compare their targets' bytes; bool compares
    // one byte, float32 four.
    default: return std::memcmp(value_address(), other.value_address(), scalar_size(kind_)) == 0;
  }
}

std::string Variant::to_string() const {
  const void* at = value_address();
  switch (kind_) {
    case Variant_kind::int8: return number_text<int8_t>(at);
    case Variant_kind::uint8: return number_text<uint8_t>(at);
    case Variant_kind::int16: return number_text<int16_t>(at);
    case Variant_kind::uint16: return number_text<uint16_t>(at);
    case Variant_kind::int32: return number_text<int32_t>(at);
    case Variant_kind::uint32: return number_text<uint32_t>(at);
    case Variant_kind::int64: return number_text<int64_t>(at);
    case Variant_kind::uint64: return number_text<uint64_t>(at);
    case Variant_kind::float32: return number_text<float>(at);
    case Variant_kind::float64: return number_text<double>(at);
    case Variant_kind::boolean: return *static_cast<const bool*>(at) ? "true" : "false";
    case Variant_kind::string: return *static_cast<const std::string*>(at);
    case Variant_kind::wstring: return utf16_to_utf8(*static_cast<const std::wstring*>(at));
    case Variant_kind::null: break;
  }
  // Only null reaches here.
  return "<Null>";
}

double Variant::to_double() const {
  const void* at = value_address();
  switch (kind_) {
    case Variant_kind::int8: return *static_cast<const int8_t*>(at);
    case Variant_kind::uint8: return *static_cast<const uint8_t*>(at);
    case Variant_kind::int16: return *static_cast<const int16_t*>(at);
    case Variant_kind::uint16: return *static_cast<const uint16_t*>(at);
    case Variant_kind::int32: return *static_cast<const int32_t*>(at);
    case Variant_kind::uint32: return *static_cast<const uint32_t*>(at);
    // 64-bit integers beyond 2^53 round to the nearest double, e.g. 2^53 + 1 gives 2^53.
    case Variant_kind::int64: return static_cast<double>(*static_cast<const int64_t*>(at));
    case Variant_kind::uint64: return static_cast<double>(*static_cast<const uint64_t*>(at));
    case Variant_kind::float32: return *static_cast<const float*>(at);
    case Variant_kind::float64: return *static_cast<const double*>(at);
    case Variant_kind::boolean: return *static_cast<const bool*>(at) ? 1.0 : 0.0;
    // Text that does not parse, such as "abc", gives 0.0, the same as the text "0".
    case Variant_kind::string: return parse_double_text(*static_cast<const std::string*>(at)).value_or(0.0);
    case Variant_kind::wstring: return parse_double_text(*static_cast<const std::wstring*>(at)).value_or(0.0);
    case Variant_kind::null: break;
  }
  return 0.0;
}

std::optional<double> parse_double_text(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  double value = 0.0;
  // from_chars accepts no leading '+', so "+2" gives no value; an overflowing number reports
  // result_out_of_range and so no value either.
  auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (res.ec != std::errc{}) return std::nullopt;
  return value;
}

std::optional<double> parse_double_text(std::wstring_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  // Reserving the unit count suffices, since each wide unit becomes exactly one char.
  for (wchar_t unit : text) narrow.push_back(static_cast<char>(static_cast<uint32_t>(unit) & 0xFFu));
  return parse_double_text(std::string_view(narrow));
}

}  // namespace quarn::utl
