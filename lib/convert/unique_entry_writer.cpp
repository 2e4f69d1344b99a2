/*
 * Wraps an Slpk_writer so that unsafe or repeated entry names are refused. append_file forms the
 * entry name from path, type and encoding, rejects it unless it is a safe relative path, and
 * records a key derived from its MD5 digest in a set under a mutex. Only after that does it
 * forward the call to the inner writer. If the inner append fails, the key is removed so the name
 * can be tried again. create and create_on_stream clear the set and the stored reason, and
 * failure_reason gives the wrapper's own refusal before the inner writer's.
 */
#include "convert/unique_entry_writer.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "storage/entry_name.h"
#include "utl/md5.h"
#include "utl/safe_path.h"

namespace quarn::i3s {
namespace {

// Names are kept as their MD5 digests: 16 bytes each instead of the whole text, which matters
// for layers of millions of entries.
struct Name_key {
  uint64_t a = 0, b = 0;
  bool operator==(const Name_key&) const = default;
};
struct Name_key_hash {
  // Both digest halves are mixed into one hash value for the set.
  size_t operator()(const Name_key& k) const { return static_cast<size_t>(k.a ^ (k.b * 0x9E3779B97F4A7C15ull)); }
};

Name_key key_of(const std::string& name) {
  utl::Md5_digest d;
  utl::md5_digest(name.data(), name.size(), d);
  Name_key k;
  // Bytes 0–7 of the digest go to a and bytes 8–15 to b. Names with equal digests count as the
  // same entry.
  std::memcpy(&k.a, d.data(), 8);
  std::memcpy(&k.b, d.data() + 8, 8);
  return k;
}

class Unique_entry_writer final : public utl::Slpk_writer {
 public:
  explicit Unique_entry_writer(std::shared_ptr<utl::Slpk_writer> inner) : inner_(std::move(inner)) {}

  bool create(const std::filesystem::path& path, int flags) override {
    forget();
    return inner_->create(path, flags);
  }
  bool create_on_stream(std::shared_ptr<utl::Output_stream> output) override {
    forget();
    return inner_->create_on_stream(std::move(output));
  }
  bool append_file(std::string_view path, const void* data, int32_t size, uint32_t type,
                   uint32_t encoding) override {
    // Duplicates are judged on the name formed from path, type and encoding, not on the raw path.
    const std::string name = utl::make_entry_name(path, type, encoding);
    if (!utl::is_safe_relative_path(name)) return refuse("the entry name \"" + printable(name) + "\" is not allowed");
    const Name_key key = key_of(name);
    {
      std::lock_guard lock(mutex_);
      // The key is inserted under the lock before the inner append. Of two threads appending one
      // name at once, only one goes on to write.
      if (!names_.insert(key).second) return refuse_locked("the entry " + name + " was written twice");
    }
    if (inner_->append_file(path, data, size, type, encoding)) return true;
    std::lock_guard lock(mutex_);
    // The key is removed so that a name whose write failed may be appended again.
    names_.erase(key);
    // Clearing the reason makes failure_reason fall through to the inner writer.
    reason_.clear();  // the inner writer knows why
    return false;
  }
  bool save() override { return inner_->save(); }
  bool discard() override { return inner_->discard(); }
  bool flush() override { return inner_->flush(); }
  std::string failure_reason() const override {
    {
      std::lock_guard lock(mutex_);
      if (!reason_.empty()) return reason_;
    }
    return inner_->failure_reason();
  }

 private:
  // Control characters of a refused name would reach the console: shown as '?'.
  static std::string printable(std::string name) {
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return name;
  }
  bool refuse(std::string reason) {
    std::lock_guard lock(mutex_);
    return refuse_locked(std::move(reason));
  }
  bool refuse_locked(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    names_.clear();
    reason_.clear();
  }

  std::shared_ptr<utl::Slpk_writer> inner_;
  mutable std::mutex mutex_;
  std::unordered_set<Name_key, Name_key_hash> names_;
  std::string reason_;  // why the last append failed, when this wrapper refused it
};

}  // namespace

std::shared_ptr<utl::Slpk_writer> make_unique_entry_writer(std::shared_ptr<utl::Slpk_writer> output) {
  // Null and already-wrapped writers are returned as they are, so names are never checked twice.
  if (!output || dynamic_cast<Unique_entry_writer*>(output.get()) != nullptr) return output;
  return std::make_shared<Unique_entry_writer>(std::move(output));
}

}  // namespace quarn::i3s
