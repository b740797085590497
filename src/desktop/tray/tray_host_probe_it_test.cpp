// The tray-host probe against a StatusNotifierWatcher served by python3-dbusmock on a private
// session bus.
#include "desktop/tray/tray_host_probe.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/async/async.h"
#include "support/dbus_session.h"
#include "support/dbusmock.h"

namespace qv {
namespace {

TEST(TrayHostProbe, AnswersWhatTheSessionsWatcherSays) {
  // One bus for the whole test: the process's session connection is made once.
  test::PrivateBus bus(test::DbusDaemon::Role::session, test::DbusDaemon::Activation::none);
  EXPECT_FALSE(async::runUntil(probeStatusNotifierHost())) << "no watcher on the bus";

  struct Case {
    const char* name;
    bool hostRegistered;
  };
  for (const Case& c : {Case{"watcher without a host", false}, Case{"watcher with a host", true}}) {
    test::DbusMock watcher(bus.address(), kStatusNotifierWatcherName, kStatusNotifierWatcherPath,
                           kStatusNotifierWatcherName);
    watcher.addProperty(kStatusNotifierWatcherName, "IsStatusNotifierHostRegistered",
                        g_variant_new_boolean(c.hostRegistered));
    EXPECT_EQ(async::runUntil(probeStatusNotifierHost()), c.hostRegistered) << c.name;
  }

  // A watcher that does not answer the property is an error the hidden start counts as no host.
  test::DbusMock mute(bus.address(), kStatusNotifierWatcherName, kStatusNotifierWatcherPath, "org.example.Other");
  EXPECT_THROW(async::runUntil(probeStatusNotifierHost()), std::exception);
}

}  // namespace
}  // namespace qv
