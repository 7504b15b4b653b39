// The binary row-alignment service: answers request frames of two fingerprint lists on
// standard input with frames of aligned rows on standard output until the input ends.
#pragma once

#include <cstddef>

#include "support/result.hpp"

namespace vemora {

// The largest request payload accepted; a larger one ends the service once that much has
// actually arrived.
inline constexpr size_t kMaxRequestPayload = size_t{256} << 20;

// Serves frames on file descriptors 0 and 1. Success when the input ends at a frame
// boundary; the first failure ends the service with its error text.
Status serve_row_alignment();

// The same loop over the given descriptors.
Status serve_row_alignment(int input_fd, int output_fd);

}  // namespace vemora
