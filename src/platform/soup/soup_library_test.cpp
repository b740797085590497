#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/soup/soup_library.h"

namespace qv::soup {
namespace {

TEST(SoupLibrary, OpensOnFirstUseAndNamesWhatIsMissing) {
  struct Case {
    const char* soname;
    const char* error;  // the start of error(); none when it opens
  };
  const std::vector<Case> cases = {
      {kSoupLibrary, nullptr},
      {"libqv-no-such-soup.so.0", "cannot open libqv-no-such-soup.so.0: "},
      // A library without the first function the layers call fails as a whole.
      {"libc.so.6", "libc.so.6 has no soup_session_get_type"},
  };
  for (const auto& c : cases) {
    SoupLibrary library(c.soname);
    for (int call = 0; call < 2; ++call) {  // the answer stays the same
      EXPECT_EQ(library.open(), c.error == nullptr) << c.soname;
      if (c.error) {
        EXPECT_EQ(library.error().rfind(c.error, 0), 0u) << library.error();
        EXPECT_THROW(library.functions(), SoupUnavailable);
        continue;
      }
      EXPECT_EQ(library.error(), "");
      const SoupFunctions& f = library.functions();
      EXPECT_EQ(f.soup_session_get_type, &::soup_session_get_type);
      EXPECT_EQ(f.soup_date_time_new_from_http_string, &::soup_date_time_new_from_http_string);
      // The type function looked up is the one the GObject type system knows.
      const GType session = f.soup_session_get_type();
      EXPECT_EQ(session, g_type_from_name("SoupSession"));
    }
  }
}

TEST(SoupLibrary, AnOverrideStandsInForTheClientsLibraryWhileItLives) {
  SoupLibrary& own = clientSoup();
  EXPECT_TRUE(own.open()) << own.error();
  SoupLibrary missing("libqv-no-such-soup.so.0");
  {
    SoupLibraryOverride in(missing);
    EXPECT_EQ(&clientSoup(), &missing);
    EXPECT_FALSE(clientSoup().open());
    EXPECT_THROW(fn(), SoupUnavailable);
  }
  EXPECT_EQ(&clientSoup(), &own);
  EXPECT_NO_THROW(fn());
}

}  // namespace
}  // namespace qv::soup
