#pragma once
// For each layer's test of its function table: the layer's library opens and binds (the caller
// checks a few of the bound functions against the linked ones), and one that cannot be opened or
// lacks the table's first function gives the layer's own error, with the loader's text after
// `errorPrefix`, on every call.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dl/on_demand_functions.h"

namespace qv::test {

template <class Functions, class Error>
void expectOnDemandTable(const char* soname, const std::string& errorPrefix,
                         const std::function<void(const Functions&)>& checkBound) {
  struct Case {
    std::string soname;
    std::string error;  // the loader's text (its start); empty when the library opens
  };
  const std::string missing = std::string("libqv-no-such-") + soname;
  const std::vector<Case> cases = {
      {soname, ""},
      {missing, "cannot open " + missing + ": "},
      // A library without the table's first function fails as a whole.
      {"libc.so.6", "libc.so.6 has no " + Functions::names().front()},
  };
  for (const auto& c : cases) {
    OnDemandFunctions<Functions> library(c.soname.c_str());
    for (int call = 0; call < 2; ++call) {  // the answer stays the same
      EXPECT_EQ(library.open(), c.error.empty()) << c.soname;
      EXPECT_EQ(library.error().rfind(c.error, 0), 0u) << library.error();
      try {
        const Functions& f = library.functions();
        EXPECT_TRUE(c.error.empty()) << c.soname << " opened";
        checkBound(f);
      } catch (const Error& e) {
        EXPECT_FALSE(c.error.empty()) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(errorPrefix + c.error, 0), 0u) << e.what();
      }
    }
  }
}

}  // namespace qv::test
