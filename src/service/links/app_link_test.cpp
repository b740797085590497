// The readers of incoming links, the repeat filter on virtual time, and the run's link source
// over a real engine messenger pair whose host side answers as the launcher does.
#include "service/links/app_link.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "platform/async/async_test_support.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "service/links/incoming_links.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Joins the two steps, so a row expecting none does not tell whether the URI parse or the add
// reader refused the text.
std::optional<std::string> addLinkOf(const std::string& text) {
  const auto link = parseAppLink(text);
  return link ? parseAddLink(*link) : std::nullopt;
}

TEST(AppLinks, AddLinksGiveTheSubscriptionLinkTheyCarry) {
  // In the second row both pluses decode to blanks, which are then trimmed away. "%20%20" decodes
  // to nothing but blanks and so carries no link, while "a.example%2Fsub" shows that the carried
  // text need not have a scheme.
  const struct {
    const char* link;
    std::optional<std::string> carried;
  } rows[] = {
      {"quorvane://add?url=https%3A%2F%2Fsub.example.com%2Fsub%2Fab%3Fx%3D1", "https://sub.example.com/sub/ab?x=1"},
      {"quorvane://add/?url=+https://a.example/s+", "https://a.example/s"},
      {"quorvane://add/https://a.example/sub/1", "https://a.example/sub/1"},
      {"quorvane://add/https%3A%2F%2Fa.example%2Fsub%2F2", "https://a.example/sub/2"},
      {"quorvane://add/a.example%2Fsub", "a.example/sub"},
      {"quorvane://add/%20%20", std::nullopt},
      {"quorvane://add/bad%zzescape", std::nullopt},
      {"quorvane://add?url=", std::nullopt},
      {"quorvane://add?other=1", std::nullopt},
      {"quorvane://add", std::nullopt},
      {"quorvane://share/ABC", std::nullopt},
      {"https://add/https://a.example", std::nullopt},
      {"QUORVANE://add/https://a.example/x", std::nullopt},  // the text must begin as written
  };
  for (const auto& row : rows) EXPECT_EQ(addLinkOf(row.link), row.carried) << row.link;
  EXPECT_EQ(parseAppLink(""), std::nullopt);
  EXPECT_EQ(parseAppLink("not a link"), std::nullopt);
}

TEST(AppLinks, ShareCodesFromBareCodesLinksAndPaths) {
  const struct {
    const char* text;
    std::optional<std::string> code;
  } rows[] = {
      {"  AB12cd  ", "AB12cd"},
      {"quorvane://share/AB12", "AB12"},
      {"quorvane://share/AB12/extra", "AB12"},
      {"/share/XY-9", "XY-9"},
      {"https://quorvane.example/ru/share/my%20code?x=1", "my code"},
      {"quorvane://share", std::nullopt},
      {"quorvane://share/", std::nullopt},
      {"quorvane://add/AB12", std::nullopt},
      {"https://quorvane.example/share", std::nullopt},
      {"https://quorvane.example/other/AB", std::nullopt},
      {"https://quorvane.example/share/bad%2", std::nullopt},
      {"   ", std::nullopt},
      {"http://[broken/share/x", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parseShareCode(row.text), row.code) << row.text;
}

// The launcher's end of the channel: the pending links, and "onLink" for later ones.
class LauncherSide {
 public:
  explicit LauncherSide(engine::BinaryMessenger& host, std::vector<std::string> pending)
      : channel_(host, engine::kAppLinksChannel), pending_(std::move(pending)) {
    // The handler captures this, so the object must not be moved or destroyed while the channel
    // can still call it.
    channel_.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
      if (call.method != "takePendingLinks") return result.notImplemented();
      ++takes;
      engine::ChannelList list;
      for (auto& p : pending_) list.emplace_back(p);
      // Emptied once handed over, so a second request would get an empty list; takes counts the
      // requests themselves.
      pending_.clear();
      result.success(engine::ChannelValue(std::move(list)));
    });
  }
  void open(const std::string& link) { channel_.invokeMethod("onLink", engine::ChannelValue(link)); }
  int takes = 0;

 private:
  engine::MethodChannel channel_;
  std::vector<std::string> pending_;
};

// GoogleTest builds a new fixture object for each test, so neither the virtual time nor the
// messenger pair carries over between them.
class IncomingLinksTest : public async::AsyncTest {
 protected:
  async::TestClock clock;
  engine::MessengerPair pair;
};

TEST_F(IncomingLinksTest, TheLaunchLinkIsAskedOnceAndItsSecondDeliveryDropped) {
  // Two links are waiting, and the first of them is the one expected as the launch link.
  LauncherSide launcher(pair.host(), {"quorvane://add/https://a.example/1", "quorvane://share/LATE"});
  IncomingLinks links(std::make_shared<EngineAppLinks>(&pair.app()));
  auto first = async::runUntil(links.initialIncomingLink(), 5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->host, "add");
  // The second call must return the same link although the launcher's list is already empty, and
  // the count below shows that it did not ask again.
  EXPECT_EQ(async::runUntil(links.initialIncomingLink(), 5s), first) << "kept for the run";
  EXPECT_EQ(launcher.takes, 1);

  std::vector<std::string> got;
  auto subscription = links.incomingLinkStream([&](const AppLink& l) { got.push_back(l.text); });
  launcher.open("quorvane://add/https://a.example/1");  // the desktop's second delivery
  launcher.open("quorvane://payment-complete?status=success");
  async::waitFor([&] { return got.size() == 1; }, 5s);
  // The repeated launch link was sent before this one, so had it passed the filter it would be in
  // the list as well.
  EXPECT_EQ(got, (std::vector<std::string>{"quorvane://payment-complete?status=success"}));
}

// The link is sent at 0 s, 1.5 s and 3.1 s, and the first subscriber must count two. The third
// sending comes only 1.6 s after the dropped one, so a dropped repeat must not restart the two
// seconds: they run from the last link that passed.
TEST_F(IncomingLinksTest, TheSameLinkPassesOnceWithinTwoSecondsAndAgainAfter) {
  LauncherSide launcher(pair.host(), {});
  IncomingLinks links(std::make_shared<EngineAppLinks>(&pair.app()));
  EXPECT_EQ(async::runUntil(links.initialIncomingLink(), 5s), std::nullopt);
  int a = 0, b = 0;
  auto first = links.incomingLinkStream([&](const AppLink&) { ++a; });
  const std::string link = "quorvane://add?url=https%3A%2F%2Fa.example%2Fs";
  launcher.open(link);
  async::waitFor([&] { return a == 1; }, 5s);
  clock.advance(1500ms);
  launcher.open(link);
  launcher.open("not a uri");
  clock.flush();
  // Subscribes after the earlier sendings and must end with a count of 1, so those must not reach
  // it.
  auto second = links.incomingLinkStream([&](const AppLink&) { ++b; });  // a filter of its own
  clock.advance(1600ms);  // 3.1 s after the first
  launcher.open(link);
  async::waitFor([&] { return a == 2 && b == 1; }, 5s);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  first.cancel();
  // Three seconds take the link past the second subscriber's window. Its count reaching 2 proves
  // the sending arrived, and only then does the unchanged count of the cancelled one mean
  // anything.
  clock.advance(3s);
  launcher.open(link);
  async::waitFor([&] { return b == 2; }, 5s);
  EXPECT_EQ(a, 2) << "a cancelled subscriber hears nothing more";
}

TEST_F(IncomingLinksTest, WithoutTheEngineThereIsNoLaunchLink) {
  // With no messenger to ask, the future must still complete with none instead of staying pending.
  IncomingLinks links(std::make_shared<EngineAppLinks>(nullptr));
  EXPECT_EQ(async::runUntil(links.initialIncomingLink(), 5s), std::nullopt);
}

}  // namespace
}  // namespace qv
