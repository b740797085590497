// The support tab's badge as the start-up binds it, following the service's unread count for a
// signed-in user of the fake service.
#include <gtest/gtest.h>

#include "auth/session/session_controller.h"
#include "features/support/state/support_state.h"
#include "service/api/signed_in_testing.h"
#include "shell/app/shell_inputs.h"
#include "shell/startup/integration_bindings.h"
#include "support/fake_service/fake_support.h"
#include "platform/async/errors.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeSupport;
using test::Reply;

// Each round starts with 3 on the badge, makes one request go wrong, expects 0, and then gets 3
// back, so a 0 can only come from that round's reply.
TEST(SupportBadge, ShowsTheServicesCountAndZeroForATextOrAFailedRequest) {
  test::SignedInService fx{true, integrationBindings(), "qv-support-badge-"};
  FakeSupport support(fx.service);
  auto& c = *fx.container;
  ASSERT_EQ(async::runUntil(c.read(sessionProvider.future()), 30s).kind(), AuthKind::signedIn);
  // Holding the subscription to the end of the test keeps a listener on the badge's input while
  // the provider beneath it is invalidated again and again.
  auto badge = c.listen(supportUnreadCountInputProvider, [](int) {});
  const auto badgeReads = [&](int expected) {
    return test::pumpUntil([&] { return c.read(supportUnreadCountInputProvider) == expected; }, 20s);
  };
  support.setUnreadCount(3);
  c.invalidate(supportUnreadCountProvider);
  EXPECT_TRUE(badgeReads(3));

  struct Case {
    const char* name;
    Reply reply;
  };
  const Case zeroes[] = {{"the count as text", Reply::json(200, R"({"unread_count":"3"})")},
                         {"a server error", FakeSupport::refusal(500, "internal")},
                         {"a refusal", FakeSupport::refusal(403, "support_banned")}};
  for (const auto& z : zeroes) {
    SCOPED_TRACE(z.name);
    // The count taken before the failure is compared below, which shows that the 0 followed a
    // request that reached the service.
    const auto asked = fx.service.countOf(FakeSupport::kUnreadPath);
    support.failNext("GET", std::string(FakeSupport::kUnreadPath), z.reply);
    c.invalidate(supportUnreadCountProvider);
    EXPECT_TRUE(badgeReads(0));
    // The badge's 0 alone could hide an error underneath, so the provider behind it is read as
    // well.
    const auto count = c.read(supportUnreadCountProvider);
    EXPECT_FALSE(count.hasError()) << "no error for the tab to show: " << (count.hasError() ? async::errorMessage(count.error()) : "");
    EXPECT_GT(fx.service.countOf(FakeSupport::kUnreadPath), asked);
    // The failure was set for one request, so the next read gets the fake's 3 again and the
    // following case starts from there.
    c.invalidate(supportUnreadCountProvider);
    EXPECT_TRUE(badgeReads(3));
  }
}

}  // namespace
}  // namespace qv
