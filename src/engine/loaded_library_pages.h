#pragma once
// Memory a loaded library holds only because it was loaded.
#include <cstddef>

namespace qv::engine {

// Gives the pages of the library's relocation tables back to the system. The loader reads them
// once, while it binds the library, and nothing reads them again; they are libapp.so's biggest
// resident mapping at idle (~3 MB, the widget classes' vtables). `handle` comes from dlopen with
// RTLD_NOW, so that no lazy binding is left to read them. Only pages of the library's read-only
// segments are touched, and such a page, if read again after all, comes back from the file
// unchanged. Returns the bytes given back; 0 when there is nothing to give back or the library
// cannot be read as expected.
std::size_t releaseRelocationTables(void* handle);

}  // namespace qv::engine
