#include <gtest/gtest.h>

#include <string>

#include "platform/dl/on_demand_functions_testing.h"
#include "platform/soup/soup_library.h"

namespace qv::soup {
namespace {

TEST(SoupLibrary, OpensOnFirstUseAndNamesWhatIsMissing) {
  test::expectOnDemandTable<SoupFunctions, SoupUnavailable>(kSoupLibrary, "SoupUnavailable: ", [](const SoupFunctions& f) {
    EXPECT_EQ(f.soup_session_get_type, &::soup_session_get_type);
    EXPECT_EQ(f.soup_date_time_new_from_http_string, &::soup_date_time_new_from_http_string);
    // The type function looked up is the one the GObject type system knows (it registers the
    // type, so it is called first).
    const GType session = f.soup_session_get_type();
    EXPECT_EQ(session, g_type_from_name("SoupSession"));
  });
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
