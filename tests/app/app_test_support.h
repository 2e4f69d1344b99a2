#pragma once
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_console.h"
#include "utl/console.h"

namespace quarn::app::test {

// Console streams that collect what a run prints.
struct Captured_console {
  std::ostringstream out_text;
  std::ostringstream err_text;
  utl::Console_stream out{out_text};
  utl::Console_stream err{err_text};
  Run_console console{out, err};

  std::string out_str() const { return out_text.str(); }
  std::string err_str() const { return err_text.str(); }
};

// A fresh folder under the temporary folder, removed with everything in it at the end.
class Temp_folder {
 public:
  Temp_folder();
  ~Temp_folder();
  Temp_folder(const Temp_folder&) = delete;
  Temp_folder& operator=(const Temp_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a small file at `name` inside the folder and answers its path.
  std::filesystem::path make_file(const std::string& name, const std::string& content = "x") const;

 private:
  std::filesystem::path path_;
};

// The package form of a generated test layer whose stored "3dSceneLayer.json.gz" holds
// `document` as given: the hostile layer documents of the extract tests. False on a failure.
bool write_layer_with_document(const std::filesystem::path& out, const std::string& document);

// A gzip member of `inflated_size` zero bytes in about a thousandth of that: one flushed block
// repeated, with the true CRC and size in its trailer.
std::string gzip_bomb(uint64_t inflated_size);

}  // namespace quarn::app::test
