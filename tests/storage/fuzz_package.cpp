// libFuzzer target: the bytes are taken as a whole package file, opened and read every way, and
// extracted into a scratch folder; a file that appears outside its destination is a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package_reading.h"
#include "utl/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fuzz_package_" + std::to_string(getpid()) + ".slpk");
  static const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("fuzz_extract_" + std::to_string(getpid()));
  if (!quarn::utl::write_file(file, data, size)) return 0;
  quarn::test::read_everything(file);
  if (!quarn::test::extract_stays_inside(file, scratch)) std::abort();
  return 0;
}
