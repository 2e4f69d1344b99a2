// libFuzzer target: the bytes are taken as a whole package file and opened and read every way.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "package_reading.h"
#include "utl/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fuzz_package_" + std::to_string(getpid()) + ".slpk");
  if (!quarn::utl::write_file(file, data, size)) return 0;
  quarn::test::read_everything(file);
  return 0;
}
