/*
 * Holds the open dictionary file and its name count, both zero before any load.
 */
#include "search/dictionary_state.h"

namespace vorquel {

FileNumber g_dictFile = 0;
std::int32_t g_dictCount = 0;

}  // namespace vorquel
