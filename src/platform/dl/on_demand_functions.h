#pragma once
// A table of a library's functions, bound from an OnDemandLibrary the first time one is needed.
// The table names its functions once, in an X-macro list, and says what a caller sees when the
// library cannot be opened (each layer answers with its own error):
//
//   #define QV_ZLIB_FUNCTIONS(X) X(deflateInit_) X(deflate) X(deflateEnd)
//   struct ZlibFunctions {
//     QV_ON_DEMAND_FUNCTIONS(QV_ZLIB_FUNCTIONS)
//     [[noreturn]] static void unavailable(const std::string& why) { throw ZlibError(why); }
//   };
//   using ZlibLibrary = OnDemandFunctions<ZlibFunctions>;
//   ZlibLibrary zlib("libz.so.1");
//   zlib.functions().deflate(&stream, Z_FINISH);   // throws ZlibError when it cannot be opened

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dl/on_demand_library.h"

namespace qv {

#define QV_ON_DEMAND_FIELD(name) decltype(&::name) name = nullptr;
// The name is spelled as the field's type is, after macros: a library whose headers rename its
// functions (ICU's version suffix) is looked up by the renamed symbol.
#define QV_ON_DEMAND_STRING(name) #name
#define QV_ON_DEMAND_NAME(name) QV_ON_DEMAND_STRING(name),
#define QV_ON_DEMAND_BIND(name) this->name = reinterpret_cast<decltype(&::name)>(library.symbol(index++));

// The members of a function table: a pointer for each function of LIST (typed from the
// function's own declaration), the names in the same order, and their binding.
#define QV_ON_DEMAND_FUNCTIONS(LIST)                                                           \
  LIST(QV_ON_DEMAND_FIELD)                                                                     \
  static std::vector<std::string> names() { return {LIST(QV_ON_DEMAND_NAME)}; }                \
  void bind(const ::qv::OnDemandLibrary& library) {                                            \
    [[maybe_unused]] std::size_t index = 0;                                                    \
    LIST(QV_ON_DEMAND_BIND)                                                                    \
  }

template <class Functions>
class OnDemandFunctions {
 public:
  explicit OnDemandFunctions(const char* soname) : library_(soname, Functions::names()) {}
  OnDemandFunctions(const OnDemandFunctions&) = delete;
  OnDemandFunctions& operator=(const OnDemandFunctions&) = delete;

  // Opens the library on the first call (from any thread); later calls answer the same.
  bool open() { return library_.open(); }
  // Opens the library on a thread of its own meanwhile (OnDemandLibrary::openInBackground).
  void openInBackground() { library_.openInBackground(); }
  // Why open() failed, naming the library or the missing function; empty after success.
  const std::string& error() { return library_.error(); }
  // The bound table; on every call while the library cannot be opened, the table's own error
  // (Functions::unavailable).
  const Functions& functions() {
    if (!library_.open()) Functions::unavailable(library_.error());
    std::call_once(bound_, [this] { functions_.bind(library_); });
    return functions_;
  }

 private:
  OnDemandLibrary library_;
  Functions functions_;
  std::once_flag bound_;
};

}  // namespace qv
