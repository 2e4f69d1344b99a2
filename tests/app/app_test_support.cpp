#include "app/app_test_support.h"

#include <gtest/gtest.h>

#include "utl/file.h"

namespace quarn::app::test {

Temp_folder::Temp_folder() : path_(utl::make_temp_folder("scenepack_app_test")) {
  EXPECT_FALSE(path_.empty());
}

Temp_folder::~Temp_folder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path Temp_folder::make_file(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = path_ / name;
  EXPECT_TRUE(utl::write_file(file, content.data(), content.size()));
  return file;
}

}  // namespace quarn::app::test
