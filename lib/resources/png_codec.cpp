/*
 * Decodes PNG bytes to packed RGBA8 and encodes packed RGB8 or RGBA8 rows to PNG through libpng.
 * The library's error handler longjmps back into whichever setjmp phase function is running, and
 * that phase answers false. decode creates the read structures, feeds them from a Png_read_state
 * through the read callback, and runs the header phase, which alone serves the size probe. It then
 * allocates one pixel block, points a row table into it for the rows phase, and destroys the
 * structures before returning. Encoding points a row table at the caller's pixels and writes
 * through a callback that appends to a vector.
 */
#include "resources/png_codec.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quarn::i3s {

namespace {

// Decoded images must stay addressable by the 32-bit byte counts of the texture callers.
constexpr uint64_t k_max_pixel_bytes = 0x7FFFFFFF;

// Library messages are not printed: the caller reports the failure with the resource's name.
[[noreturn]] void png_error_exit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped, so only png_error_exit can end a decode or an encode early.
void png_warning_ignore(png_structp, png_const_charp) {}

void png_read_callback(png_structp png, png_bytep out, size_t n) {
  auto* state = static_cast<Png_read_state*>(png_get_io_ptr(png));
  if (!state) return;
  const uint64_t size = static_cast<uint64_t>(state->bytes.size);
  // Testing position <= size - n after n <= size keeps position + n from overflowing; with size
  // 100, position 96 and n 8, 96 > 92, so the read fails.
  if (state->position >= 0 && n <= size && static_cast<uint64_t>(state->position) <= size - n) {
    std::memcpy(out, state->bytes.data + state->position, n);
    state->position += static_cast<int64_t>(n);
    return;
  }
  // A position of -1 makes every later read fail too; png_error then longjmps through
  // png_error_exit, so control does not come back here.
  state->position = -1;
  png_error(png, "Unexpected end-of-stream");
}

void png_write_callback(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Plain state shared by the two setjmp phases; nothing in it has a destructor, so a longjmp
// out of libpng skips nothing.
struct Png_decode_job {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 width = 0, height = 0;
  int color_type = 0;
  bool has_alpha = false;
  size_t row_bytes = 0;
};

// Reads the header, checks the dimensions and sets the transformations to RGBA8.
bool read_header_phase(Png_decode_job& job, bool probe_only) {
  // A libpng error raised by any call below jumps back to this setjmp, and the phase answers
  // false; decode still destroys the structures.
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_read_info(job.png, job.info);
  int bit_depth = 0, interlace = 0;
  png_get_IHDR(job.png, job.info, &job.width, &job.height, &bit_depth, &job.color_type, &interlace, nullptr,
               nullptr);
  // The 64-bit product cannot overflow; 32768 x 16384 x 4 is 2^31, one more than the limit, so
  // that image is refused before any row is inflated.
  if (job.width == 0 || job.height == 0 || uint64_t{job.width} * job.height * 4 > k_max_pixel_bytes) return false;
  const bool trns = png_get_valid(job.png, job.info, PNG_INFO_tRNS) != 0;
  // Alpha is judged from the file's own colour type before any transformation, so the size probe
  // reports it too; only palette files count a tRNS chunk here.
  job.has_alpha = job.color_type == PNG_COLOR_TYPE_GRAY_ALPHA || job.color_type == PNG_COLOR_TYPE_RGB_ALPHA ||
                  (job.color_type == PNG_COLOR_TYPE_PALETTE && trns);
  // The probe stops here, before any transformation is registered.
  if (probe_only) return true;
  png_set_strip_16(job.png);
  png_set_packing(job.png);
  if (job.color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job.png);
  if (job.color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(job.png);
  if (trns) png_set_tRNS_to_alpha(job.png);
  // When the file has an sRGB chunk or no gAMA chunk, this default stays, and paired with the 2.2
  // screen gamma it leaves samples nearly unchanged.
  double file_gamma = 0.45455;
  if (!png_get_valid(job.png, job.info, PNG_INFO_sRGB)) png_get_gAMA(job.png, job.info, &file_gamma);
  png_set_gamma(job.png, 2.2, file_gamma);
  // Grey samples are neither inverted nor shifted by an sBIT chunk: both are display habits
  // that would change the stored texture values.
  if (job.color_type == PNG_COLOR_TYPE_GRAY || job.color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(job.png);
  // Files without alpha get an opaque 0xFF byte after each RGB triple, so every layout ends up 4
  // bytes per pixel.
  png_set_filler(job.png, 0xFF, PNG_FILLER_AFTER);
  // Interlaced files are de-interlaced inside png_read_image, so the row table below is filled in
  // one call.
  png_set_interlace_handling(job.png);
  png_read_update_info(job.png, job.info);
  job.row_bytes = png_get_rowbytes(job.png, job.info);
  // Any layout other than exactly 4 bytes per pixel is refused here, before the pixel block is
  // allocated.
  return job.row_bytes == size_t{job.width} * 4;
}

bool read_rows_phase(Png_decode_job& job, png_bytep* rows) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_read_image(job.png, rows);
  png_read_end(job.png, nullptr);
  return true;
}

bool decode(Png_read_state& state, utl::Buffer_view<const char>* pixels, int* width, int* height, bool* has_alpha) {
  Png_decode_job job;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_exit, png_warning_ignore);
  if (!job.png) return false;
  job.info = png_create_info_struct(job.png);
  if (!job.info) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return false;
  }
  png_set_read_fn(job.png, &state, png_read_callback);
  bool ok = read_header_phase(job, pixels == nullptr);
  // Dimensions are reported whenever the header was read, even when the image is then refused for
  // its size.
  if (job.width != 0 && job.height != 0) {
    if (width) *width = static_cast<int>(std::min<png_uint_32>(job.width, 0x7FFFFFFF));
    if (height) *height = static_cast<int>(std::min<png_uint_32>(job.height, 0x7FFFFFFF));
  }
  if (has_alpha) *has_alpha = job.has_alpha;
  if (ok && pixels) {
    // row_bytes * height is at most k_max_pixel_bytes, because the header phase checked both
    // values.
    auto block = utl::make_buffer(static_cast<int64_t>(job.row_bytes * job.height));
    std::unique_ptr<png_bytep[]> rows(new png_bytep[job.height]);
    for (png_uint_32 y = 0; y < job.height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(block->data) + size_t{y} * job.row_bytes;
    ok = read_rows_phase(job, rows.get());
    // The caller's view is changed only on success; after a failed rows phase the block is
    // released when it leaves scope.
    if (ok) {
      pixels->data = block->data;
      pixels->size = pixels->capacity = block->size;
      pixels->buffer = std::move(block);
    }
  }
  // This runs on every path once the read structure exists.
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  return ok;
}

struct Png_encode_job {
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// Writes 8-bit, non-interlaced data in one png_write_png call; an error longjmps back to the
// setjmp below.
bool write_phase(Png_encode_job& job, png_bytep* rows, int width, int height, bool has_alpha,
                 std::vector<uint8_t>* out) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_set_IHDR(job.png, job.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               has_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(job.png, job.info, rows);
  png_set_write_fn(job.png, out, png_write_callback, nullptr);
  png_write_png(job.png, job.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

bool decode_png_rgba(Png_read_state& state, utl::Buffer_view<const char>* pixels, int* width, int* height,
                     bool* has_alpha) {
  return decode(state, pixels, width, height, has_alpha);
}

bool decode_png_buffer(const char* bytes, int64_t count, utl::Buffer_view<const char>& pixels, int& width,
                       int& height, bool& has_alpha) {
  if (!bytes || count <= 0) return false;
  // The view wraps the caller's bytes in place, and reading starts at offset 0.
  Png_read_state state{utl::make_buffer_wrapping(bytes, count), 0};
  return decode(state, &pixels, &width, &height, &has_alpha);
}

bool read_png_size(const char* bytes, int64_t count, int& width, int& height) {
  if (!bytes || count <= 0) return false;
  Png_read_state state{utl::make_buffer_wrapping(bytes, count), 0};
  // A null pixel view makes decode stop after the header.
  return decode(state, nullptr, &width, &height, nullptr);
}

bool encode_png_rgba(const uint8_t* pixels, int width, int height, bool has_alpha, std::vector<uint8_t>& out) {
  out.clear();
  if (!pixels || width <= 0 || height <= 0) return false;
  Png_encode_job job;
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_exit, png_warning_ignore);
  if (!job.png) return false;
  job.info = png_create_info_struct(job.png);
  bool ok = false;
  if (job.info) {
    // Widening to size_t before multiplying keeps the stride from overflowing int; a width of 1000
    // gives 3000 bytes for RGB and 4000 for RGBA.
    const size_t stride = size_t{static_cast<uint32_t>(width)} * (has_alpha ? 4 : 3);
    std::unique_ptr<png_bytep[]> rows(new png_bytep[static_cast<size_t>(height)]);
    // The cast is needed because libpng's row pointers are non-const.
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels) + stride * static_cast<size_t>(y);
    ok = write_phase(job, rows.get(), width, height, has_alpha, &out);
  }
  png_destroy_write_struct(&job.png, &job.info);
  return ok;
}

}  // namespace quarn::i3s
