/*
 * Test helpers for the app tests: a temporary folder removed with its contents when destroyed, a
 * package writer that swaps in a chosen layer document, and a gzip generator.
 * write_layer_with_document writes the generated layer as a folder, then copies each of its files
 * into a package. gzip_bomb deflates zeros a chunk at a time, repeats one compressed chunk, and
 * rewrites the trailer.
 */
#include "app/app_test_support.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "storage/slpk_writer.h"
#include "support/test_layers.h"
#include "utl/file.h"

namespace quarn::app::test {

Temp_folder::Temp_folder() : path_(utl::make_temp_folder("scenepack_app_test")) {
  EXPECT_FALSE(path_.empty());
}

Temp_folder::~Temp_folder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path Temp_folder::make_file(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = path_ / name;
  EXPECT_TRUE(utl::write_file(file, content.data(), content.size()));
  return file;
}

bool write_layer_with_document(const std::filesystem::path& out, const std::string& document) {
  namespace fs = std::filesystem;
  const fs::path folder = out.string() + ".folder";
  std::error_code ec;
  // Clears a folder left by an earlier run so only freshly generated files are packed.
  fs::remove_all(folder, ec);
  if (!testgen::write_test_layer(testgen::Test_layer::object_17, folder, testgen::Test_layer_form::folder)) return false;
  auto writer = utl::make_slpk_package_writer();
  if (!writer->create(out, 0)) return false;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), folder).generic_string();
    // Only the entry named exactly "3dSceneLayer.json.gz" is replaced; every other file is copied
    // as read.
    const std::string data = name == "3dSceneLayer.json.gz" ? document : utl::read_file(e.path());
    if (!writer->append_file(name, data.data(), static_cast<int32_t>(data.size()), 1, 1)) return false;
  }
  fs::remove_all(folder, ec);
  return writer->save();
}

std::string gzip_bomb(uint64_t inflated_size) {
  constexpr uInt k_chunk = 1 << 20;
  const std::string zeros(k_chunk, '\0');
  z_stream z{};
  // Window bits 31 (15 plus 16) makes zlib write a gzip header and trailer.
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  const auto deflate_chunk = [&z](const std::string& in, int flush) {
    // Sized by deflateBound plus slack so one deflate call writes all its output.
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  // After a full flush deflate forgets what came before, so every later chunk of zeros
  // compresses to the same bytes.
  const uint64_t chunks = inflated_size / k_chunk;
  std::string bomb = deflate_chunk(zeros, Z_FULL_FLUSH);
  const std::string repeated = deflate_chunk(zeros, Z_FULL_FLUSH);
  // The first chunk also holds the gzip header, so the loop starts at 2: for 4 GiB, 4096 chunks
  // are 1 + 1 + 4094 repeats.
  for (uint64_t i = 2; i < chunks; ++i) bomb += repeated;
  bomb += deflate_chunk("", Z_FINISH);
  deflateEnd(&z);
  uLong crc = crc32(0, Z_NULL, 0);
  const uLong chunk_crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(zeros.data()), k_chunk);
  for (uint64_t i = 0; i < chunks; ++i) crc = crc32_combine(crc, chunk_crc, k_chunk);
  const uint32_t trailer[2] = {static_cast<uint32_t>(crc), static_cast<uint32_t>(chunks * k_chunk)};
  // Deflate only saw two chunks, so its trailer is overwritten with the CRC and size of all
  // chunks.
  std::memcpy(bomb.data() + bomb.size() - 8, trailer, 8);
  return bomb;
}

}  // namespace quarn::app::test
