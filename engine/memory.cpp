#include "engine/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veltrane::engine {

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks below this size come from the heap, not from a mapping of their own.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Free memory at the top of a heap is given back only beyond this much.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

} // namespace veltrane::engine
