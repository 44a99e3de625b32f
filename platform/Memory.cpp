#include "platform/Memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vexlo::platform {

// glibc raises its threshold for pages of their own to the largest block freed so far (up to
// 32 MiB), and its trim threshold with it, so that after the first 10 MB contract file every
// later one is carved out of the heap and its space kept there. A fixed threshold turns that off.
// Elsewhere the system's allocator decides.
void keepHeapLean() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void releaseFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace vexlo::platform
