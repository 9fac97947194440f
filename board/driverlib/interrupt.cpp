// RAM copy of the vector table, for handlers registered at run time. It is
// reserved at its 1024-byte-aligned place in RAM; this firmware registers no
// handler, so it is never filled and the table in flash stays in force.
#include <cstdint>

extern "C" {
__attribute__((section("vtable"), aligned(1024))) uint32_t g_pfnRAMVectors[155];
}
