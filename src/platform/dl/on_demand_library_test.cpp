/*
 * Checks lazy loading against real libraries of the system: libc, which is already loaded, one
 * that this program does not link, and one that does not exist. The addresses found are compared
 * with what dlsym gives for the same library. The background test watches the loader from outside
 * the object, to see the load happen before this thread calls open(). The last test runs the typed
 * table built on top, including its own exception type.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dl/on_demand_functions.h"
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
  // The second case has no symbols, so opening the library is enough. The last one has a good name
  // before the bad one, and the whole library must still fail with the bad name in its error.
  const std::vector<Case> cases = {
      {"libc.so.6", {"strlen", "memcpy"}, true, ""},
      {"libc.so.6", {}, true, ""},
      {"libqv-no-such-library.so.0", {"strlen"}, false, "cannot open libqv-no-such-library.so.0: "},
      {"libc.so.6", {"strlen", "qv_no_such_function"}, false, "libc.so.6 has no qv_no_such_function"},
  };
  for (const auto& c : cases) {
    OnDemandLibrary library(c.soname, c.symbols);
    EXPECT_EQ(library.open(), c.opens) << c.soname;
    // rfind with position 0 is a test for a prefix. An empty prefix matches any text, which is why
    // success needs the separate check for an empty error.
    EXPECT_EQ(library.error().rfind(c.error, 0), 0u) << library.error();
    if (c.error.empty()) {
      EXPECT_TRUE(library.error().empty()) << library.error();
    }
    // A second call answers the same without trying again.
    EXPECT_EQ(library.open(), c.opens) << c.soname;
    if (c.opens && !c.symbols.empty()) {
      // RTLD_NOLOAD gives a handle only when the library is already in the process, so this also
      // shows that open() loaded it. The handle counts as a reference and has to be closed.
      void* self = dlopen(c.soname, RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(self, nullptr);
      for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        EXPECT_EQ(library.symbol(i), dlsym(self, c.symbols[i].c_str())) << c.symbols[i];
      }
      dlclose(self);
    }
  }
}

// A library this test program does not link: its loading can be seen from outside the object.
constexpr const char* kUnlinkedLibrary = "libsecret-1.so.0";

// Asks the loader without loading anything. A successful probe adds a reference, which is dropped
// at once so that the probe does not itself keep the library in memory.
bool loaded(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(OnDemandLibrary, OpensInTheBackgroundAndTheNextOpenTakesThatAnswer) {
  ASSERT_FALSE(loaded(kUnlinkedLibrary)) << "the test needs a library nothing here has loaded yet";
  OnDemandLibrary library(kUnlinkedLibrary, {"secret_service_get"});
  library.openInBackground();
  library.openInBackground();  // no second thread, no second load
  // Loaded without any open() of this thread.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s, so a slow machine passes and a thread that never loads the library fails
  // the check below instead of hanging.
  while (!loaded(kUnlinkedLibrary) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(loaded(kUnlinkedLibrary));
  ASSERT_TRUE(library.open()) << library.error();
  void* self = dlopen(kUnlinkedLibrary, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(library.symbol(0), dlsym(self, "secret_service_get"));
  dlclose(self);

  OnDemandLibrary missing("libqv-no-such-library.so.0", {"strlen"});
  missing.openInBackground();
  // The failure found on the other thread must reach this one, together with its text.
  EXPECT_FALSE(missing.open());
  EXPECT_EQ(missing.error().rfind("cannot open libqv-no-such-library.so.0: ", 0), 0u) << missing.error();

  // Gone while its thread may still be loading: the object waits for it.
  for (int i = 0; i < 20; ++i) OnDemandLibrary("libc.so.6", {"strlen"}).openInBackground();
}

// A table of two libc functions; a library without them answers with the table's own error.
#define QV_TEST_LIBC_FUNCTIONS(X) X(strlen) X(memcpy)

struct LibcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The macro makes one typed pointer for each listed function, and names() and bind() use the same
// order, so index 0 is strlen in both.
struct LibcFunctions {
  QV_ON_DEMAND_FUNCTIONS(QV_TEST_LIBC_FUNCTIONS)
  [[noreturn]] static void unavailable(const std::string& why) { throw LibcError(why); }
};

TEST(OnDemandFunctions, BindsTheListInOrderOrThrowsTheTablesError) {
  EXPECT_EQ(LibcFunctions::names(), (std::vector<std::string>{"strlen", "memcpy"}));

  OnDemandFunctions<LibcFunctions> libc("libc.so.6");
  ASSERT_TRUE(libc.open()) << libc.error();
  EXPECT_EQ(libc.functions().strlen("four"), 4u);
  char to[4] = {};
  // Four bytes take in the terminating zero of "abc".
  libc.functions().memcpy(to, "abc", 4);
  EXPECT_STREQ(to, "abc");
  EXPECT_EQ(&libc.functions(), &libc.functions()) << "one table, bound once";

  OnDemandFunctions<LibcFunctions> missing("libqv-no-such-library.so.0");
  EXPECT_FALSE(missing.open());
  // The second round shows that the failure is remembered and thrown again, not reported once and
  // then followed by a table of null pointers.
  for (int call = 0; call < 2; ++call) {
    try {
      missing.functions();
      ADD_FAILURE() << "a table of a library that cannot be opened";
    } catch (const LibcError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cannot open libqv-no-such-library.so.0: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace qv
