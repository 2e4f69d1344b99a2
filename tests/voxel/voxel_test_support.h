#pragma once
// Pieces the voxel tests share: a connection over a map of resources, and record builders.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storage/data_connection.h"
#include "support/bytes.h"
#include "utl/gzip.h"
#include "utl/md5.h"

namespace quarn::vxl::test {

// Answers the paths it holds with 200 (or the status set for the path), anything else with 404.
// Counts and records requests; usable from several threads.
class Map_connection final : public utl::Data_connection {
 public:
  struct Answer {
    std::string body;
    uint32_t encoding = 1;
    int32_t status = 200;
  };
  void put(const std::string& path, std::string body, bool gzip = false) {
    Answer a;
    if (gzip) {
      utl::gzip_compress(nullptr, body, a.body);
      a.encoding = 2;
    } else {
      a.body = std::move(body);
    }
    answers[path] = std::move(a);
  }
  void get(utl::Connection_request& r) override {
    std::lock_guard lock(mutex_);
    requests.push_back(r.path);
    tags.push_back(r.tag);
    const auto it = answers.find(r.path);
    if (it == answers.end()) {
      r.status = 404;
      return;
    }
    r.status = it->second.status;
    r.encoding = it->second.encoding;
    r.body = it->second.body;
  }
  int kind() const override { return 1; }
  const utl::Md5_digest& uid() const override { return uid_; }
  size_t count(const std::string& path) const {
    size_t n = 0;
    for (const auto& p : requests) n += p == path;
    return n;
  }

  std::map<std::string, Answer> answers;
  std::vector<std::string> requests;
  std::vector<int32_t> tags;

 private:
  std::mutex mutex_;
  utl::Md5_digest uid_{};
};

// A tree file: header, N default node records, N ranges, then the M children.
inline std::string tree_file(uint32_t n, uint32_t m) {
  std::string t;
  testgen::put<uint32_t>(t, n);
  testgen::put<uint32_t>(t, m);
  testgen::put<uint64_t>(t, 0);
  for (uint32_t i = 0; i < n; ++i) {
    std::string node(48, '\0');
    const int32_t key[3] = {static_cast<int32_t>(i), 0, 0};
    std::memcpy(node.data(), key, 12);
    t += node;
  }
  for (uint32_t i = 0; i < n; ++i) {
    std::string range(72, '\0');
    const float lo = static_cast<float>(i), hi = static_cast<float>(i + 1);
    std::memcpy(range.data(), &lo, 4);
    std::memcpy(range.data() + 4, &hi, 4);
    t += range;
  }
  for (uint32_t i = 0; i < m; ++i) testgen::put<uint32_t>(t, i + 1);
  return t;
}

// A bundle of the block whose first brick is `key`, holding bricks of `w` bytes at the set bits of
// `mask`; brick b's bytes are all b.
inline std::string bundle_file(uint32_t bx, uint32_t by, uint32_t bz, uint32_t w, uint64_t mask) {
  std::string b;
  for (uint32_t v : {bx, by, bz, w}) testgen::put<uint32_t>(b, v);
  testgen::put<uint64_t>(b, mask);
  for (unsigned bit = 0; bit < 64; ++bit) {
    if ((mask >> bit) & 1u) b.append(w, static_cast<char>(bit));
  }
  return b;
}

}  // namespace quarn::vxl::test
