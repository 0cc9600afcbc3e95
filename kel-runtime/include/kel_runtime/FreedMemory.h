// Handing freed heap pages back to the system. After a large structure is
// released its chunks lie scattered among live ones, which the allocator keeps
// resident; returning them makes the resident peak follow the live peak.
// Nothing observable besides memory depends on it.
#pragma once

namespace kel_runtime {

/// Returns the allocator's free pages to the system; a no-op where the
/// allocator offers no way to.
void return_freed_memory();

}  // namespace kel_runtime
