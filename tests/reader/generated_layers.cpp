#include "reader/generated_layers.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace quarn::i3s::test {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quarn_layers_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the buffer is passed. On failure folder_
    // stays empty and every uri() answer is empty.
    if (mkdtemp(pattern.data())) folder_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during static destruction.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  std::string uri(testgen::Test_layer layer, testgen::Test_layer_form form) {
    // The lock lets tests on several threads ask at once while each layer and form is written only
    // once.
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(layer, form);
    auto it = written_.find(key);
    if (it != written_.end()) return it->second;
    const fs::path out = folder_ / testgen::test_layer_file_name(layer, form);
    std::string uri;
    if (!folder_.empty() && testgen::write_test_layer(layer, out, form)) uri = "file://" + out.generic_string();
    // Empty answers are cached too, so a layer that failed to write is not retried.
    written_[key] = uri;
    return uri;
  }

 private:
  fs::path folder_;
  std::mutex mutex_;
  std::map<std::pair<testgen::Test_layer, testgen::Test_layer_form>, std::string> written_;
};

}  // namespace

std::string generated_layer_uri(testgen::Test_layer layer, testgen::Test_layer_form form) {
  // Constructed on first call with thread-safe initialisation, and destroyed at process exit.
  static Scratch scratch;
  return scratch.uri(layer, form);
}

fs::path peer_layer_path() {
  const char* data = std::getenv("QUARN_TESTDATA");
  if (!data) return {};
  const fs::path package = fs::path(data) / "peer-integratedmesh-v18.slpk";
  // An unset variable and a missing package both give an empty path.
  return fs::exists(package) ? package : fs::path();
}

}  // namespace quarn::i3s::test
