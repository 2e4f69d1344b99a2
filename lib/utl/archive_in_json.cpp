/*
 * Parses one JSON text into a RapidJSON tree at construction and then answers the Archive_in
 * visitor calls by walking that tree. A cursor, `current`, points at the value being read, and a
 * stack of container entries records each open object or array; a parallel list of field names
 * feeds get_path. begin_object pushes an object and leaves no current value until begin_field
 * picks a member, while open_sequence pushes an array that next_element steps through and pops
 * after its last element. Values are converted to the kind the caller's Variant asks for, and
 * mismatches are added as archive errors rather than thrown.
 */
#include "utl/archive_in_json.h"

// RapidJSON's asserts guard its accessors; they must never abort the program on outside input.
// Every accessor below is preceded by a type check instead.
#define RAPIDJSON_ASSERT(x) ((void)0)
#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "utl/base64.h"
#include "utl/text.h"

namespace quarn::utl {

namespace {

using Value = rapidjson::Value;
using Document = rapidjson::Document;

// Path name and error subject for an anonymous field, one asked for with a null key.
constexpr const char* k_any = "<any>";
constexpr const char* k_not_int = "Value is not convertible to Int.";

// Forwards parse events to the document, refusing nesting deeper than k_json_max_depth. The
// parse itself runs iteratively, but later walks over the tree (writing a sub-tree back to text)
// recurse, so the depth is capped here, once.
struct Depth_limited_handler {
  Document& doc;
  // Containers open at this point of the parse; only enter raises it.
  uint32_t depth = 0;
  // Set when the parse stopped on depth, so the error text names the limit instead of the reader's
  // own error code.
  bool too_deep = false;

  bool Null() { return doc.Null(); }
  bool Bool(bool b) { return doc.Bool(b); }
  bool Int(int i) { return doc.Int(i); }
  bool Uint(unsigned u) { return doc.Uint(u); }
  bool Int64(int64_t i) { return doc.Int64(i); }
  bool Uint64(uint64_t u) { return doc.Uint64(u); }
  bool Double(double d) { return doc.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc.RawNumber(s, n, copy); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc.Key(s, n, copy); }
  bool StartObject() { return enter() && doc.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    // The parse stops at the first refused container, so every EndObject matches a StartObject
    // that enter accepted and depth cannot wrap below zero.
    --depth;
    return doc.EndObject(n);
  }
  bool StartArray() { return enter() && doc.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth;
    return doc.EndArray(n);
  }
  // With a limit of 1000, the 1000th nested container takes depth from 999 to 1000 and is
  // accepted; the 1001st is refused.
  bool enter() {
    if (depth >= k_json_max_depth) {
      too_deep = true;
      return false;
    }
    ++depth;
    return true;
  }
};

// Drops the reason's own final period so the result ends with exactly one: "Invalid value." at
// offset 3 becomes "Invalid value at position 3.".
std::string parse_error_text(rapidjson::ParseErrorCode code, size_t offset, bool too_deep) {
  std::string reason = too_deep ? "Nesting deeper than " + decimal(k_json_max_depth) + " levels"
                                : rapidjson::GetParseError_En(code);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason + " at position " + decimal(offset) + ".";
}

// Compact JSON text of a value, as RapidJSON's default writer makes it.
std::string compact_text(const Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// An open container and, for an array, the index of its current element; objects keep position 0
// because their members are found by key.
struct Stack_entry {
  const Value* container;
  rapidjson::SizeType position;
};

}  // namespace

struct Archive_in_json_dom::Context {
  Document doc;
  Value absent;  // a JSON null standing for "no value"
  // Never null: it points either into doc or at absent, so IsNull covers both a missing member and
  // a JSON null.
  const Value* current = &absent;
  // Containers pointed to here live inside doc, which is not changed after the parse, so the
  // pointers stay valid.
  std::vector<Stack_entry> values;
  // A name is pushed only when a field is entered successfully and popped by end_field.
  std::vector<std::string> path;
};

namespace {
std::atomic<uint64_t> g_documents_parsed{0};
}  // namespace

// Relaxed ordering suffices because the value is a bare count that orders no other data.
uint64_t detail::json_documents_parsed() { return g_documents_parsed.load(std::memory_order_relaxed); }

Archive_in_json_dom::Archive_in_json_dom(std::string_view json, uint32_t version)
    : ctx_(std::make_unique<Context>()), version_(version) {
  // Counted before any check, so a text refused for size or syntax counts as well.
  g_documents_parsed.fetch_add(1, std::memory_order_relaxed);
  if (json.size() > k_json_max_size) {
    const std::string limit = decimal(k_json_max_size);
    // The position is set to the limit so this message keeps the same "<reason> at position <n>."
    // form as parse errors.
    set_parse_error("Document larger than " + limit + " bytes at position " + limit + ".");
    return;
  }
  rapidjson::MemoryStream bytes(json.data(), json.size());
  // Skips a leading UTF-8 signature; offsets still count its bytes.
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
  rapidjson::Reader reader;
  Depth_limited_handler handler{ctx_->doc};
  // Iterative parsing keeps the reader itself off the call stack; full precision keeps decimal
  // numbers exact to the nearest double.
  auto generate = [&](Document&) {
    return !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(in, handler)
                .IsError();
  };
  ctx_->doc.Populate(generate);
  // On failure rewind is skipped, so current stays on the null `absent` and the root is never
  // visited.
  if (reader.HasParseError()) {
    set_parse_error(parse_error_text(reader.GetParseErrorCode(), reader.GetErrorOffset(), handler.too_deep));
    return;
  }
  rewind();
}

Archive_in_json_dom::~Archive_in_json_dom() = default;

// Errors already recorded are kept; restart is the call that also forgets them.
void Archive_in_json_dom::rewind() {
  ctx_->current = &ctx_->doc;
  ctx_->values.clear();
  ctx_->path.clear();
}

void Archive_in_json_dom::restart() {
  rewind();
  clear_visit_errors();
}

void Archive_in_json_dom::begin_object(std::string_view type_name) {
  if (!ctx_->current->IsObject()) {
    add_error(k_archive_object_expected, type_name);
    return;
  }
  // current becomes absent so that a read before begin_field finds no value.
  ctx_->values.push_back({ctx_->current, 0});
  ctx_->current = &ctx_->absent;
}

void Archive_in_json_dom::end_object(std::string_view) {
  // An end_object with nothing open is ignored.
  if (ctx_->values.empty()) return;
  // Restores the object itself as the current value, as it was before begin_object.
  ctx_->current = ctx_->values.back().container;
  ctx_->values.pop_back();
}

namespace {

// The member `key` of `container` (the first one when the key repeats), nullptr when none.
const Value* find_member(const Value& container, const char* key) {
  if (!container.IsObject()) return nullptr;
  const size_t length = std::strlen(key);
  // Linear scan, comparing length and then bytes; on a repeated key the first member wins.
  for (auto it = container.MemberBegin(); it != container.MemberEnd(); ++it) {
    if (it->name.IsString() && it->name.GetStringLength() == length &&
        std::memcmp(it->name.GetString(), key, length) == 0)
      return &it->value;
  }
  return nullptr;
}

// The value a field names in `top`: member `key`, or the first member for a null key; nullptr
// when there is none.
const Value* field_value(const Value& top, const char* key) {
  if (key) return find_member(top, key);
  // With a null key, {"a":1,"b":2} yields the value 1.
  return top.IsObject() && top.MemberCount() > 0 ? &top.MemberBegin()->value : nullptr;
}

}  // namespace

bool Archive_in_json_dom::begin_field(const char* key) {
  if (ctx_->values.empty()) {
    add_error(k_archive_no_object, key ? key : k_any);
    return false;
  }
  const char* name = key ? key : k_any;
  // The name is pushed before the lookup and popped only after add_error, so it is on the path
  // while the error is added.
  ctx_->path.emplace_back(name);
  const Value* found = field_value(*ctx_->values.back().container, key);
  ctx_->current = found ? found : &ctx_->absent;
  if (!ctx_->current->IsNull()) return true;
  // No member at all for an anonymous field is its own kind; a missing or null one is "not found".
  add_error(key || found ? k_archive_member_not_found : k_archive_anonymous_field, name);
  ctx_->path.pop_back();  // end_field will not be called; keep the path balanced
  return false;
}

bool Archive_in_json_dom::begin_optional_field(const char* key) {
  if (ctx_->values.empty()) return false;
  const Value* found = field_value(*ctx_->values.back().container, key);
  ctx_->current = found ? found : &ctx_->absent;
  // Even an optional anonymous field is an error when the object has no member at all.
  if (!key && !found) {
    add_error(k_archive_anonymous_field, k_any);
    return false;
  }
  // A missing or null named member is simply absent: no error and no path entry, so the path is
  // pushed only when true is returned.
  if (ctx_->current->IsNull()) return false;
  ctx_->path.emplace_back(key ? key : k_any);
  return true;
}

bool Archive_in_json_dom::end_field(const char*) {
  if (!ctx_->path.empty()) ctx_->path.pop_back();
  return true;
}

uint64_t Archive_in_json_dom::open_sequence() {
  const Value& v = *ctx_->current;
  if (!v.IsArray()) {
    add_error(k_archive_array_expected, "_open_sequence");
    return 0;
  }
  const rapidjson::SizeType n = v.Size();
  // An empty array pushes nothing, so there is no entry for next_element to pop; 0 is returned
  // here as for a non-array.
  if (n == 0) {
    ctx_->current = &ctx_->absent;
    return 0;
  }
  // For [7,8,9] the array is pushed at position 0 with current on 7, and 3 is returned.
  ctx_->values.push_back({&v, 0});
  ctx_->current = &v[0];
  return n;
}

// Returns how many elements remain counting the new current one: for [7,8,9] successive calls give
// 2 (on 8), 1 (on 9), then 0, which pops the array and leaves current absent.
uint64_t Archive_in_json_dom::next_element() {
  if (ctx_->values.empty()) return 0;
  Stack_entry& top = ctx_->values.back();
  // A top entry that is an object, or an array already past its end, yields 0 and changes nothing.
  if (!top.container->IsArray() || top.position >= top.container->Size()) return 0;
  const rapidjson::SizeType n = top.container->Size();
  ++top.position;
  const uint64_t remaining = n - top.position;
  if (remaining == 0) {
    ctx_->values.pop_back();
    ctx_->current = &ctx_->absent;
    return 0;
  }
  ctx_->current = &(*top.container)[top.position];
  return remaining;
}

namespace {

// Powers of two are exact in a double and serve as exclusive upper bounds, since the 64-bit
// integer maxima are not representable.
constexpr double k_two_63 = 9223372036854775808.0;
constexpr double k_two_64 = 18446744073709551616.0;

// Integer kinds. The 8- and 16-bit kinds take 32-bit integers only and keep their low bits; the
// wider kinds also take non-integer numbers inside their range, truncated toward zero.
template <class T>
bool convert_int(const Value& v, T& out) {
  // Only JSON integers are taken and the cast keeps the low bits: 300 read as uint8 gives 44, 200
  // read as int8 gives -56; 1.5 is rejected.
  if constexpr (sizeof(T) <= 2) {
    if constexpr (std::is_signed_v<T>) {
      if (!v.IsInt()) return false;
      out = static_cast<T>(v.GetInt());
    } else {
      if (!v.IsUint()) return false;
      out = static_cast<T>(v.GetUint());
    }
    return true;
  } else {
    // Wider kinds first take an exactly fitting integer, then fall back to a double checked
    // against [lo, hi].
    double lo, hi;
    bool hi_inclusive = true;
    if constexpr (std::is_same_v<T, int32_t>) {
      if (v.IsInt()) return out = v.GetInt(), true;
      lo = -2147483648.0, hi = 2147483647.0;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      if (v.IsUint()) return out = v.GetUint(), true;
      lo = 0.0, hi = 4294967295.0;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (v.IsInt64()) return out = v.GetInt64(), true;
      // 2^63 itself is excluded, since it is one past the largest int64.
      lo = -k_two_63, hi = k_two_63, hi_inclusive = false;
    } else {
      if (v.IsUint64()) return out = v.GetUint64(), true;
      lo = 0.0, hi = k_two_64, hi_inclusive = false;
    }
    if (!v.IsDouble()) return false;  // integers out of range, and every non-number
    const double d = v.GetDouble();
    // Written as negations so a NaN would fail both tests. For int32, 3.9 gives 3 and -2.5 gives
    // -2; for uint32, -0.5 is rejected even though truncation would give 0.
    if (!(d >= lo) || !(hi_inclusive ? d <= hi : d < hi)) return false;
    out = static_cast<T>(d);  // truncates toward zero
    return true;
  }
}

// An integer JSON value as a floating type, accepted only when it converts back exactly.
template <class F>
bool exact_integer(const Value& v, F& out) {
  // The integer is converted and then converted back, so any rounding is caught: 16777217 (2^24+1)
  // becomes 16777216 as a float and is rejected, but is exact as a double.
  if (v.IsInt64()) {
    const int64_t i = v.GetInt64();
    const F f = static_cast<F>(i);
    if (!(static_cast<double>(f) < k_two_63)) return false;  // rounded up to 2^63: cannot equal i
    if (static_cast<int64_t>(f) != i) return false;
    out = f;
    return true;
  }
  if (v.IsUint64()) {
    const uint64_t u = v.GetUint64();
    const F f = static_cast<F>(u);
    // 2^64-1 rounds to 2^64, which does not fit a uint64, so it is refused here before any cast
    // back.
    if (!(static_cast<double>(f) < k_two_64)) return false;
    if (static_cast<uint64_t>(f) != u) return false;
    out = f;
    return true;
  }
  return false;
}

// Out-of-range doubles clamp to ±FLT_MAX instead of becoming infinite (1e300 gives FLT_MAX);
// rounding within range is accepted, unlike for integers.
bool convert_float(const Value& v, float& out) {
  if (v.IsDouble()) {
    double d = v.GetDouble();
    if (d > FLT_MAX) d = FLT_MAX;
    if (d < -FLT_MAX) d = -FLT_MAX;
    out = static_cast<float>(d);
    return true;
  }
  return exact_integer(v, out);
}

// A double taken as it is; an integer only when exact, so 9007199254740993 (2^53+1) is rejected.
bool convert_double(const Value& v, double& out) {
  if (v.IsDouble()) {
    out = v.GetDouble();
    return true;
  }
  return exact_integer(v, out);
}

// Numbers and booleans become their compact JSON text, true as "true" and 12 as "12"; null, arrays
// and objects fail.
bool convert_text(const Value& v, std::string& out) {
  if (v.IsString()) {
    out.assign(v.GetString(), v.GetStringLength());
    return true;
  }
  if (v.IsNumber() || v.IsBool()) {
    out = compact_text(v);
    return true;
  }
  return false;
}

}  // namespace

void Archive_in_json_dom::read_value(Variant& value) {
  const Value& v = *ctx_->current;
  // A null-kind Variant takes whatever the JSON holds. Non-negative integers become uint64 (5
  // gives uint64 5); only negatives within int32 become int32 (-5); -5000000000 and fractions
  // become double.
  if (value.kind() == Variant_kind::null) {
    Variant result;
    if (v.IsString()) {
      result = Variant(std::string(v.GetString()));  // up to the first NUL
    } else if (v.IsUint64()) {
      result = Variant(v.GetUint64());
    } else if (v.IsInt()) {
      result = Variant(static_cast<int32_t>(v.GetInt()));
    } else if (v.IsNumber()) {
      result = Variant(v.GetDouble());
    } else if (v.IsBool()) {
      result = Variant(v.GetBool());
    } else if (v.IsObject()) {
      // Objects and arrays give an error and an empty result; a JSON null gives a null result with
      // no error.
      add_error(k_archive_unexpected_object, "kObjectType");
    } else if (v.IsArray()) {
      add_error(k_archive_unexpected_array, "kArrayType");
    }
    if (!value.is_ref()) value = std::move(result);
    return;
  }
  // A typed request on null fails; this also covers a missing field, since current is then absent.
  if (v.IsNull()) {
    add_error(k_archive_not_convertible, "Value is not convertible to Variant");
    return;
  }
  auto convert = [&](auto sample, const char* failure, auto&& fn) {
    using T = decltype(sample);
    // The target kind is default-constructed, filled by fn, and stored only when fn succeeds.
    T out{};
    if (fn(v, out)) {
      value.store(std::move(out));
    } else {
      add_error(k_archive_not_convertible, failure);
    }
  };
  switch (value.kind()) {
    case Variant_kind::int8: return convert(int8_t{}, k_not_int, convert_int<int8_t>);
    case Variant_kind::uint8: return convert(uint8_t{}, k_not_int, convert_int<uint8_t>);
    case Variant_kind::int16: return convert(int16_t{}, k_not_int, convert_int<int16_t>);
    case Variant_kind::uint16: return convert(uint16_t{}, k_not_int, convert_int<uint16_t>);
    case Variant_kind::int32: return convert(int32_t{}, k_not_int, convert_int<int32_t>);
    case Variant_kind::uint32: return convert(uint32_t{}, k_not_int, convert_int<uint32_t>);
    case Variant_kind::int64: return convert(int64_t{}, k_not_int, convert_int<int64_t>);
    case Variant_kind::uint64: return convert(uint64_t{}, k_not_int, convert_int<uint64_t>);
    case Variant_kind::float32: return convert(float{}, "Value is not convertible to Float.", convert_float);
    case Variant_kind::float64: return convert(double{}, "Value is not convertible to Double.", convert_double);
    case Variant_kind::boolean:
      return convert(bool{}, "Value is not convertible to Bool.", [](const Value& x, bool& out) {
        if (!x.IsBool()) return false;
        out = x.GetBool();
        return true;
      });
    case Variant_kind::string: return convert(std::string{}, "Value is not convertible to String.", convert_text);
    case Variant_kind::wstring:
      return convert(std::wstring{}, "Value is not convertible to String.", [](const Value& x, std::wstring& out) {
        std::string text;
        if (!convert_text(x, text)) return false;
        out = utf8_to_utf16(text);
        return true;
      });
    // Null was handled above; break leads to the generic error below.
    case Variant_kind::null: break;
  }
  add_error(k_archive_not_convertible, "Value is not convertible to Variant.");
}

void Archive_in_json_dom::read_binary(std::vector<std::byte>& out) {
  std::string text;
  // A string reference makes read_value convert the current value as text, so a number would be
  // decoded from its digits.
  Variant v = Variant::ref(text);
  read_value(v);
  if (has_failed()) return;
  const std::string bytes = base64_decode(text);
  out.resize(bytes.size());
  // The copy is skipped for empty data, whose data() pointers may be null.
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
}

// A missing value is the null `absent`, so its text is "null".
void Archive_in_json_dom::read_json(std::string& out) { out = compact_text(*ctx_->current); }

// Names joined by '.', such as layers, <any>, name giving "layers.<any>.name".
std::string Archive_in_json_dom::get_path() const {
  std::string path;
  for (size_t i = 0; i < ctx_->path.size(); ++i) {
    if (i > 0) path += '.';
    path += ctx_->path[i];
  }
  return path;
}

// Returns -1 when there is no integer "_rtti_code_" member, or when the value is not an object; 0
// comes only with the error for a missing value.
int32_t Archive_in_json_dom::get_rtti_code() {
  const Value& v = *ctx_->current;
  if (v.IsNull()) {
    add_error(k_archive_object_expected, "Unexpected");
    return 0;
  }
  const Value* code = find_member(v, "_rtti_code_");
  if (code && code->IsInt()) return code->GetInt();
  return -1;
}

}  // namespace quarn::utl
