#include "resources/jpeg_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace quarn::i3s {

namespace {

constexpr uint64_t k_max_pixel_bytes = 0x7FFFFFFF;

struct Error_manager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Lets the library format its message, then returns to the running phase's recovery point
// instead of ending the process. The text is dropped: the caller reports with the resource name.
[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::longjmp(reinterpret_cast<Error_manager*>(cinfo->err)->jump, 1);
}

// Warnings would go to standard error, which only the console module writes.
void jpeg_output_ignore(j_common_ptr) {}

void install_errors(Error_manager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_error_exit;
  err.pub.output_message = jpeg_output_ignore;
}

// Plain state of one decode: the phases below call setjmp and keep no object with a destructor
// in their frames, so a longjmp out of the library skips nothing.
struct Decode_job {
  jpeg_decompress_struct cinfo;
  Error_manager err;
  bool created = false;
  uint64_t unread = 0;
};

bool header_phase(Decode_job& job, const uint8_t* bytes, uint64_t count) {
  if (setjmp(job.err.jump)) return false;
  jpeg_create_decompress(&job.cinfo);
  job.created = true;
  jpeg_mem_src(&job.cinfo, bytes, static_cast<unsigned long>(count));
  if (jpeg_read_header(&job.cinfo, TRUE) != JPEG_HEADER_OK) return false;
  jpeg_calc_output_dimensions(&job.cinfo);
  return true;
}

// RGB rows go to `rgb` with `stride` bytes per row.
bool scanline_phase(Decode_job& job, uint8_t* rgb, uint64_t stride) {
  if (setjmp(job.err.jump)) return false;
  jpeg_start_decompress(&job.cinfo);
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    JSAMPROW row = rgb + job.cinfo.output_scanline * stride;
    jpeg_read_scanlines(&job.cinfo, &row, 1);
  }
  job.unread = job.cinfo.src->bytes_in_buffer;
  jpeg_finish_decompress(&job.cinfo);
  return true;
}

// The alpha block: a zlib stream from offset K to the last 4 bytes, which hold K. It must start
// in the bytes the JPEG decoder left unread; anything else leaves the image opaque.
bool inflate_alpha(const uint8_t* bytes, uint64_t n, uint64_t unread, std::vector<uint8_t>& alpha) {
  if (unread == 0 || n < 4) return false;
  int32_t k = 0;
  std::memcpy(&k, bytes + n - 4, 4);
  if (k < 0 || static_cast<uint64_t>(k) < n - unread || static_cast<uint64_t>(k) >= n - 4) return false;
  uLongf out_len = static_cast<uLongf>(alpha.size());
  return uncompress(alpha.data(), &out_len, bytes + k, static_cast<uLong>(n - 4 - k)) == Z_OK;
}

struct Encode_job {
  jpeg_compress_struct cinfo;
  Error_manager err;
  bool created = false;
  bool dest_ready = false;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
};

bool encode_phase(Encode_job& job, int width, int height, const uint8_t* pixels, int channels, uint8_t* row_rgb) {
  if (setjmp(job.err.jump)) return false;
  jpeg_create_compress(&job.cinfo);
  job.created = true;
  // The library grows its own output block, so an image that compresses badly still fits.
  jpeg_mem_dest(&job.cinfo, &job.out, &job.out_size);
  job.dest_ready = true;
  job.cinfo.image_width = static_cast<JDIMENSION>(width);
  job.cinfo.image_height = static_cast<JDIMENSION>(height);
  job.cinfo.input_components = 3;
  job.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job.cinfo);
  jpeg_set_quality(&job.cinfo, 75, TRUE);
  jpeg_start_compress(&job.cinfo, TRUE);
  const uint64_t stride = uint64_t{static_cast<uint32_t>(width)} * channels;
  while (job.cinfo.next_scanline < job.cinfo.image_height) {
    const uint8_t* src = pixels + job.cinfo.next_scanline * stride;
    JSAMPROW row = const_cast<uint8_t*>(src);
    if (channels == 4) {
      for (int x = 0; x < width; ++x) std::memcpy(row_rgb + 3 * x, src + 4 * x, 3);
      row = row_rgb;
    }
    jpeg_write_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_compress(&job.cinfo);
  return true;
}

}  // namespace

int decode_jpeg_rgba(const uint8_t* bytes, uint64_t count, int& width, int& height,
                     const Jpeg_pixel_allocator& allocate, Jpeg_output mode, bool* has_alpha, int size_limit) {
  if (has_alpha) *has_alpha = false;
  if (!bytes || count == 0 || count > ULONG_MAX) return k_jpeg_error;
  Decode_job job;
  job.cinfo.err = jpeg_std_error(&job.err.pub);
  install_errors(job.err);
  int result = k_jpeg_ok;
  uint8_t* block = nullptr;
  if (!header_phase(job, bytes, count)) {
    result = k_jpeg_error;
  } else {
    const uint64_t w = job.cinfo.image_width, h = job.cinfo.image_height;
    width = static_cast<int>(std::min<uint64_t>(w, INT32_MAX));
    height = static_cast<int>(std::min<uint64_t>(h, INT32_MAX));
    if (w > static_cast<uint64_t>(std::max(size_limit, 0)) || h > static_cast<uint64_t>(std::max(size_limit, 0)) ||
        w * h * 4 > k_max_pixel_bytes)
      result = k_jpeg_too_large;
    else if (job.cinfo.out_color_components != 3)
      result = k_jpeg_bad_components;
    else if (!allocate || (block = allocate(width, height)) == nullptr)
      result = k_jpeg_no_memory;
  }
  const uint64_t pixels = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
  if (result == k_jpeg_ok) {
    const bool rgba = mode == Jpeg_output::rgba;
    if (!scanline_phase(job, rgba ? block + pixels : block, uint64_t{static_cast<uint32_t>(width)} * 3))
      result = k_jpeg_error;
  }
  const uint64_t unread = job.unread;
  if (job.created) jpeg_destroy_decompress(&job.cinfo);
  if (result != k_jpeg_ok || mode != Jpeg_output::rgba) return result;

  std::vector<uint8_t> alpha(pixels, 0);
  const bool alpha_ok = inflate_alpha(bytes, count, unread, alpha);
  // In place from the first pixel: the write position 4i never passes the read position
  // pixels + 3i, and the current pixel is read before it is written.
  for (uint64_t i = 0; i < pixels; ++i) {
    const uint8_t* src = block + pixels + 3 * i;
    const uint8_t r = src[0], g = src[1], b = src[2];
    uint8_t* dst = block + 4 * i;
    dst[0] = r;
    dst[1] = g;
    dst[2] = b;
    dst[3] = alpha_ok ? alpha[i] : 255;
  }
  if (has_alpha) *has_alpha = alpha_ok;
  return k_jpeg_ok;
}

int encode_jpeg_rgb(int width, int height, const uint8_t* pixels, utl::Buffer_view<const char>& out, int channels) {
  if (channels != 3 && channels != 4) return k_jpeg_bad_components;
  if (!pixels || width <= 0 || height <= 0) return k_jpeg_error;
  std::vector<uint8_t> row(size_t{static_cast<uint32_t>(width)} * 3);
  Encode_job job;
  job.cinfo.err = jpeg_std_error(&job.err.pub);
  install_errors(job.err);
  const bool ok = encode_phase(job, width, height, pixels, channels, row.data());
  // The library hands its grown block back only when compression ends; after a failure `out`
  // may still name a block it already freed, so ask for the current one before freeing it.
  if (!ok && job.dest_ready) job.cinfo.dest->term_destination(&job.cinfo);
  if (ok) out = utl::make_buffer_copy(reinterpret_cast<const char*>(job.out), static_cast<int64_t>(job.out_size));
  if (job.created) jpeg_destroy_compress(&job.cinfo);
  std::free(job.out);
  return ok ? k_jpeg_ok : k_jpeg_error;
}

}  // namespace quarn::i3s
