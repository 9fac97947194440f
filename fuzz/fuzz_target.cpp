// libFuzzer entry point: one input is one event stream (see event_stream.h)
// run on a freshly reset application with the invariants checked throughout.
#include <cstddef>
#include <cstdint>

#include "invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::replay({data, size});
  return 0;
}
