// The bytes the C library's allocator has handed out, for tests of what the
// door keeps at rest. A sanitizer build has an allocator of its own that the
// count does not see: HeapInUseCounted says whether it does.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdlib>

inline size_t HeapInUse() { return mallinfo2().uordblks; }

inline bool HeapInUseCounted() {
    static void* volatile held;  // volatile: the block is really made
    const size_t before = HeapInUse();
    held = std::malloc(16384);
    const bool counted = HeapInUse() >= before + 16384;
    std::free(held);
    return counted;
}
