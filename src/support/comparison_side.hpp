// The two sides of every two-way comparison: the workbook or table before the change and
// the one after it.
#pragma once

#include <cstdint>

namespace vemora {

enum class Side : uint8_t { before = 0, after = 1 };

}  // namespace vemora
