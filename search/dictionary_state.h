// The dictionary that the last load opened, and how many names it counted.
#pragma once

#include <cstdint>

#include "runtime/files.h"

namespace vorquel {

extern FileNumber g_dictFile;
extern std::int32_t g_dictCount;

}  // namespace vorquel
