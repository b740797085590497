// The core's version through the fake core as a real child process answering "version" with
// scripted lines, and the shortening of a line to its dotted number.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "features/diagnostics/core_version/core_version.h"
#include "platform/async/main_loop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The first line also holds "1.22.2" further on, which shows that the first match wins. The suffix
// in "25.3.6-beta.1 (custom)" ends at the space, and "version 7 only" has no dotted number, so it
// comes back whole.
TEST(ShortVersionText, TakesTheFirstDottedNumberWithItsSuffixOrElseTheWholeLine) {
  struct Case {
    const char* line;
    const char* shown;
  };
  for (const Case& c : {Case{"Xray 1.8.24 (Xray, Penetrates Everything.) 6b1ee7d (go1.22.2 linux/amd64)", "1.8.24"},
                        Case{"Xray 25.3.6-beta.1 (custom)", "25.3.6-beta.1"},
                        Case{"core v2.1+build.7 ready", "2.1+build.7"},
                        Case{"  unknown  ", "unknown"},
                        Case{"version 7 only", "version 7 only"}}) {
    EXPECT_EQ(shortVersionText(c.line), c.shown) << c.line;
  }
}

// The first non-empty line, standard output before standard error; none without a line.
TEST(CoreVersionLine, ReadsTheFakeCoresFirstLine) {
  struct Case {
    const char* name;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::optional<std::string> line;
  };
  // The first case has a blank line to skip, spaces to trim and a standard error that must be
  // ignored; the second falls through to standard error and skips a blank line there too.
  const std::vector<Case> cases{
      {"stdout", {"", "  Xray 1.8.24 (Xray) 6b1ee7d  ", "second"}, {"noise"}, "Xray 1.8.24 (Xray) 6b1ee7d"},
      {"stderr only", {}, {"", "unknown"}, "unknown"},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake core gets its script through the environment, so the variable is set before the
    // child starts.
    const nlohmann::json script{{"stdout", c.out}, {"stderr", c.err}};
    ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);
    // The 10 s here exceed the reader's own 3 s limit, so a hanging core would end by that limit
    // and not by the test's.
    EXPECT_EQ(async::runUntil(readCoreVersionLine(QV_FAKE_CORE), 10s), c.line);
  }
  ::unsetenv("QV_FAKE_CORE_SCRIPT");
  // A program that cannot be started must give none instead of letting an exception out.
  EXPECT_EQ(async::runUntil(readCoreVersionLine("/nonexistent/xray"), 10s), std::nullopt);
}

// The script prints a usable line and then stays. None is still expected, because the timeout is
// checked before the output is looked at.
TEST(CoreVersionLine, ACoreThatHangsIsKilledAtThreeSecondsAndGivesNone) {
  const nlohmann::json script{{"stdout", {"Xray 1.8.24"}}, {"stay", true}, {"ignoreTerm", true}};
  ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);
  EXPECT_EQ(async::runUntil(readCoreVersionLine(QV_FAKE_CORE), 20s), std::nullopt);
  ::unsetenv("QV_FAKE_CORE_SCRIPT");
}

// Goes the whole way from the overridden path to the shortened text, once with a core and once
// without.
TEST(CoreVersionProvider, ShortensTheLineOfTheConfiguredCore) {
  const nlohmann::json script{{"stdout", {"Xray 25.3.6-beta.1 (Xray, Penetrates Everything.)"}}};
  ::setenv("QV_FAKE_CORE_SCRIPT", script.dump().c_str(), 1);
  state::ProviderContainer container({coreVersionExecutableProvider.overrideWithValue(std::string(QV_FAKE_CORE))});
  EXPECT_EQ(async::runUntil(container.read(coreVersionProvider.future()), 10s), CoreVersionInfo{"25.3.6-beta.1"});
  ::unsetenv("QV_FAKE_CORE_SCRIPT");
  // A fresh container carries the other path. With no file there, the future completes with an
  // empty CoreVersionInfo rather than an error.
  state::ProviderContainer missing({coreVersionExecutableProvider.overrideWithValue(std::string("/nonexistent/xray"))});
  EXPECT_EQ(async::runUntil(missing.read(coreVersionProvider.future()), 10s), CoreVersionInfo{});
}

}  // namespace
}  // namespace qv
