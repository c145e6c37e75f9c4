// velmar_heap: how the program sets up the process heap before any work.
#pragma once

namespace velmar_tool {

// Lets the heap take its first few hundred megabytes in transparent huge
// pages (where the system grants them) and keeps freed memory for reuse.
// Changes no result; does nothing where the heap is not the program break's,
// nor under a limit on the address space or the data segment.
void prepare_heap();

}  // namespace velmar_tool
