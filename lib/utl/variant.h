#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarn::utl {

// The kind byte of a Variant. The numbers are stable: tables index by them.
enum class Variant_kind : uint8_t {
  int8 = 0,
  uint8 = 1,
  int16 = 2,
  uint16 = 3,
  int32 = 4,
  uint32 = 5,
  int64 = 6,
  uint64 = 7,
  float32 = 8,
  float64 = 9,
  boolean = 10,
  string = 11,   // UTF-8 text, std::string
  wstring = 12,  // UTF-16 text, std::wstring
  null = 13,
};

// The Variant kind of a C++ type, for the types a Variant can hold or refer to.
template <class T>
struct Variant_kind_of;
template <> struct Variant_kind_of<int8_t> { static constexpr Variant_kind value = Variant_kind::int8; };
template <> struct Variant_kind_of<uint8_t> { static constexpr Variant_kind value = Variant_kind::uint8; };
template <> struct Variant_kind_of<int16_t> { static constexpr Variant_kind value = Variant_kind::int16; };
template <> struct Variant_kind_of<uint16_t> { static constexpr Variant_kind value = Variant_kind::uint16; };
template <> struct Variant_kind_of<int32_t> { static constexpr Variant_kind value = Variant_kind::int32; };
template <> struct Variant_kind_of<uint32_t> { static constexpr Variant_kind value = Variant_kind::uint32; };
template <> struct Variant_kind_of<int64_t> { static constexpr Variant_kind value = Variant_kind::int64; };
template <> struct Variant_kind_of<uint64_t> { static constexpr Variant_kind value = Variant_kind::uint64; };
template <> struct Variant_kind_of<float> { static constexpr Variant_kind value = Variant_kind::float32; };
template <> struct Variant_kind_of<double> { static constexpr Variant_kind value = Variant_kind::float64; };
template <> struct Variant_kind_of<bool> { static constexpr Variant_kind value = Variant_kind::boolean; };
template <> struct Variant_kind_of<std::string> { static constexpr Variant_kind value = Variant_kind::string; };
template <> struct Variant_kind_of<std::wstring> { static constexpr Variant_kind value = Variant_kind::wstring; };

// A type a Variant can hold or refer to (`long long` and friends map onto the fixed-width ones).
template <class T>
concept Variant_value = requires { Variant_kind_of<T>::value; };

// Tagged scalar through which the archives exchange every value. It either owns its value
// (texts are heap objects it deletes) or refers to a variable outside it, so that reading into a
// descriptor field writes the field itself. Copies are always owned.
class Variant {
 public:
  Variant() noexcept { payload_.raw = 0; }
  ~Variant() { release(); }

  // Owned values.
  template <Variant_value T>
  explicit Variant(const T& value) {
    payload_.raw = 0;
    kind_ = Variant_kind_of<T>::value;
    if constexpr (std::is_same_v<T, std::string>) {
      payload_.str = new std::string(value);
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      payload_.wstr = new std::wstring(value);
    } else {
      set_scalar(value);
    }
  }
  explicit Variant(std::string_view text) : Variant(std::string(text)) {}
  explicit Variant(const char* text) : Variant(std::string(text ? text : "")) {}
  explicit Variant(std::wstring_view text) : Variant(std::wstring(text)) {}

  // A Variant that reads and writes `target`; `target` must outlive it.
  template <Variant_value T>
  static Variant ref(T& target) noexcept {
    Variant v;
    v.kind_ = Variant_kind_of<T>::value;
    v.by_ref_ = true;
    v.payload_.ref = &target;
    return v;
  }

  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;

  Variant_kind kind() const noexcept { return kind_; }
  bool is_ref() const noexcept { return by_ref_; }
  bool is_null() const noexcept { return kind_ == Variant_kind::null; }

  // The value when the kind is exactly T's, else nullptr. Reads through a reference.
  template <Variant_value T>
  const T* get_if() const noexcept {
    if (kind_ != Variant_kind_of<T>::value) return nullptr;
    return static_cast<const T*>(value_address());
  }
  template <Variant_value T>
  T* get_if() noexcept {
    if (kind_ != Variant_kind_of<T>::value) return nullptr;
    return static_cast<T*>(const_cast<void*>(value_address()));
  }

  // Stores `value` (through the reference of a by-reference Variant) when the kind is exactly
  // T's; false and nothing changed otherwise. The kind never changes.
  template <Variant_value T>
  bool store(T value) {
    T* target = get_if<T>();
    if (!target) return false;
    *target = std::move(value);
    return true;
  }

  // Equal kinds and equal value bits; texts by content. 0.0 != -0.0, NaN == same-bit NaN.
  bool operator==(const Variant& other) const;

  // Shortest round-trip text for floats; "<Null>" for null; UTF-8 for wide text.
  std::string to_string() const;
  // Never fails: texts that are no number give 0.
  double to_double() const;

 private:
  template <class T>
  void set_scalar(T value) noexcept {
    static_assert(sizeof(T) <= sizeof(payload_));
    payload_.raw = 0;
    std::memcpy(&payload_.raw, &value, sizeof(T));
  }
  const void* value_address() const noexcept;
  void release() noexcept;
  void copy_from(const Variant& other);

  union Payload {
    uint64_t raw;
    std::string* str;
    std::wstring* wstr;
    void* ref;
  } payload_;
  Variant_kind kind_ = Variant_kind::null;
  bool by_ref_ = false;
};

// Parses a decimal number (optional leading '-', fixed or exponent form, or inf, infinity, nan
// in any case) from the start of `text` after trimming white space; characters after the number
// are ignored. No value when nothing parses or the number is out of range of a double.
std::optional<double> parse_double_text(std::string_view text);
// The same for wide text; every unit is narrowed to its low byte first.
std::optional<double> parse_double_text(std::wstring_view text);

}  // namespace quarn::utl
