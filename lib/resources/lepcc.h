#pragma once
#include <cstddef>
#include <cstdint>

// Decoder of the point-cloud blobs "lepcc-xyz", "lepcc-rgb" and "lepcc-intensity". Kept apart
// from the quarn library behind a small C-style interface: callers make a context, ask the
// blob's count, size their output, decode, and delete the context.
namespace lepcc {

// Result codes of the count and decode functions.
enum Lepcc_error : int {
  k_lepcc_ok = 0,
  k_lepcc_corrupt = 1,           // an array cannot be decoded, sizes or arrays disagree
  k_lepcc_missing_argument = 2,  // null context, pointer, blob or output, or a capacity of 0
  k_lepcc_bad_version = 3,       // version above 1
  k_lepcc_bad_checksum = 4,
  k_lepcc_not_xyz = 5,
  k_lepcc_not_rgb = 6,
  k_lepcc_not_intensity = 7,
  k_lepcc_buffer_too_small = 9,  // the given size cannot hold the header or the stated blob
  k_lepcc_output_too_small = 10, // the blob's count exceeds the caller's capacity
};

// Most points a caller should size an output for. A header's count is not bounded by the blob's
// size (an array of equal values takes no bytes), so a blob of a hundred bytes can claim billions
// of points; 2^24 points (384 MiB of positions) is far beyond any node a layer holds.
inline constexpr uint32_t k_lepcc_max_points = uint32_t{1} << 24;

// Opaque: holds the decoders, made on first use and kept until the context is deleted.
struct Lepcc_context;

Lepcc_context* lepcc_create_context();
// Deletes the context and its decoders and nulls the caller's pointer; a null context is fine.
void lepcc_delete_context(Lepcc_context** ctx);

// Check the top header and the kind's header and set `count` (0 on any error). `size` is the
// byte count of the buffer holding the blob. The context is not used.
int lepcc_get_point_count(Lepcc_context* ctx, const unsigned char* blob, int size, uint32_t* count);
int lepcc_get_rgb_count(Lepcc_context* ctx, const unsigned char* blob, int size, uint32_t* count);
int lepcc_get_intensity_count(Lepcc_context* ctx, const unsigned char* blob, int size, uint32_t* count);

// `count` comes in as the output's capacity in points and goes out as the number decoded. On
// success `*read_ptr` moves to the end of the blob. Nothing is written past the capacity.
// Positions: x, y, z doubles per point.
int lepcc_decode_xyz(Lepcc_context* ctx, const unsigned char** read_ptr, int size, uint32_t* count,
                     double* xyz);
// Colours: 3 bytes per point.
int lepcc_decode_rgb(Lepcc_context* ctx, const unsigned char** read_ptr, int size, uint32_t* count,
                     unsigned char* rgb);
// Intensities: one uint16 per point.
int lepcc_decode_intensity(Lepcc_context* ctx, const unsigned char** read_ptr, int size, uint32_t* count,
                           uint16_t* values);

// Fletcher-32 over `length` bytes, 16-bit words formed big-endian; the blobs' checksum.
uint32_t lepcc_fletcher32(const unsigned char* data, size_t length);

}  // namespace lepcc
