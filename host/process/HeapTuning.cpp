#include "host/process/HeapTuning.h"

#include <malloc.h>

namespace tarn {

void keepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace tarn
