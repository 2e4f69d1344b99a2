/*
 * Serves requests from a folder on disk. get normalises the path by dropping a leading '/' and a
 * "layers/0/" prefix, then rejects an unsafe relative path with 400. Next it tries each accepted
 * type bit and then each encoding bit, lowest first, appending their suffixes and reading that
 * file beneath the root. The first candidate that is not absent answers. uid is the MD5 of the
 * location text, computed once in the constructor.
 */
#include "storage/data_connection_fs.h"

#include <filesystem>
#include <string>

#include "storage/detail/rooted_file.h"
#include "storage/entry_name.h"
#include "utl/safe_path.h"

namespace quarn::utl::helper {

namespace {

constexpr std::string_view k_layer_prefix = "layers/0/";

class Fs_connection final : public Data_connection {
 public:
  explicit Fs_connection(const Location& location) : root_(location.path) {
    md5_digest(location.text.data(), location.text.size(), uid_);
  }

  void get(Connection_request& request) override {
    std::string_view path = request.path;
    // Layer readers ask for "/3dSceneLayer": a leading '/' means the root, never the disk's.
    if (path.starts_with('/')) path.remove_prefix(1);
    // An extracted package answers the paths its package answers, whose layer lies at the root.
    std::string unprefixed;
    // Only one prefix is stripped: "layers/0/nodes/1" becomes "nodes/1". unprefixed owns the text,
    // because path is only a view.
    if (path.starts_with(k_layer_prefix)) {
      unprefixed = path.substr(k_layer_prefix.size());
      path = unprefixed;
    }
    if (!is_safe_relative_path(path)) {
      request.status = k_http_bad_request;
      return;
    }
    request.status = k_http_not_found;
    // t <= accepted stops after the highest requested bit, so 0b101 tries t=1 and t=4. t != 0 ends
    // the loop once the shift passes bit 31. With no accepted bits nothing is tried and the status
    // stays 404.
    for (uint32_t t = 1; t != 0 && t <= request.accepted_types; t <<= 1) {
      if ((request.accepted_types & t) == 0) continue;
      for (uint32_t e = 1; e != 0 && e <= request.accepted_encodings; e <<= 1) {
        if ((request.accepted_encodings & e) == 0) continue;
        std::string candidate(path);
        append_entry_suffixes(candidate, t, e);
        std::string body;
        const detail::Read_beneath found = detail::read_file_beneath(root_, candidate, body);
        // Only an absent file moves on to the next candidate; any other outcome answers the
        // request.
        if (found == detail::Read_beneath::absent) continue;
        request.encoding = e;
        // When no type is asked for, the type is taken from the suffix of the file that was found.
        request.content_type = t == k_type_none ? type_from_suffix(candidate) : t;
        request.body = std::move(body);
        // An empty body, from an empty file or a read that yielded nothing, answers 500, not 200.
        request.status = request.body.empty() ? k_http_internal_error : k_http_ok;
        return;
      }
    }
  }

  int kind() const override { return 2; }
  const Md5_digest& uid() const override { return uid_; }

 private:
  std::filesystem::path root_;
  Md5_digest uid_{};
};

}  // namespace

std::shared_ptr<Data_connection> make_fs_connection(const Location& location) {
  return std::make_shared<Fs_connection>(location);
}

}  // namespace quarn::utl::helper
