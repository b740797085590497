#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dl/on_demand_library.h"

namespace qv {
namespace {

TEST(OnDemandLibrary, OpensOnceAndNamesWhatIsMissing) {
  struct Case {
    const char* soname;
    std::vector<std::string> symbols;
    bool opens;
    std::string error;  // the start of the error text
  };
  const std::vector<Case> cases = {
      {"libc.so.6", {"strlen", "memcpy"}, true, ""},
      {"libc.so.6", {}, true, ""},
      {"libqv-no-such-library.so.0", {"strlen"}, false, "cannot open libqv-no-such-library.so.0: "},
      {"libc.so.6", {"strlen", "qv_no_such_function"}, false, "libc.so.6 has no qv_no_such_function"},
  };
  for (const auto& c : cases) {
    OnDemandLibrary library(c.soname, c.symbols);
    EXPECT_EQ(library.open(), c.opens) << c.soname;
    EXPECT_EQ(library.error().rfind(c.error, 0), 0u) << library.error();
    if (c.error.empty()) {
      EXPECT_TRUE(library.error().empty()) << library.error();
    }
    // A second call answers the same without trying again.
    EXPECT_EQ(library.open(), c.opens) << c.soname;
    if (c.opens && !c.symbols.empty()) {
      void* self = dlopen(c.soname, RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(self, nullptr);
      for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        EXPECT_EQ(library.symbol(i), dlsym(self, c.symbols[i].c_str())) << c.symbols[i];
      }
      dlclose(self);
    }
  }
}

}  // namespace
}  // namespace qv
