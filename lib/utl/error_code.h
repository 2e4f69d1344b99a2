#pragma once
#include <cstdint>

namespace quarn::utl {

// Result of stream callbacks and utility operations: 0 is success, anything else names the failure.
using error_code_t = int32_t;
inline constexpr error_code_t k_success = 0;

}  // namespace quarn::utl
