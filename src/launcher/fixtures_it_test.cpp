// The process fixtures the launcher tests stand on: private buses and X servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "support/dbus_session.h"
#include "support/gtk_test.h"

namespace qv::test {
namespace {

// Checks the fixtures by their effects outside the objects: the environment they set, the D-Bus
// names seen through their connections, the process id of the daemon and the answers of an X
// client. Each bus case runs in an inner scope, so that the checks after it see what the
// destructors left behind. The helper asks the bus itself who owns a name, and a failed call
// counts as not owned.
bool ownsName(GDBusConnection* c, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

TEST(PrivateBus, SetsItsVariableForTheScopeAndStopsItsDaemon) {
  struct Case {
    DbusDaemon::Role role;
    const char* variable;
    DbusDaemon::Activation activation;
  };
  const Case cases[] = {
      {DbusDaemon::Role::session, "DBUS_SESSION_BUS_ADDRESS", DbusDaemon::Activation::services},
      {DbusDaemon::Role::system, "DBUS_SYSTEM_BUS_ADDRESS", DbusDaemon::Activation::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // An outer value makes restoring distinguishable from merely unsetting the variable when the
    // bus goes.
    ScopedEnv outer(c.variable, std::string("unix:path=/nonexistent/outer"));
    // Declared outside the scope because the bus object is gone when the process is checked.
    pid_t pid = -1;
    {
      PrivateBus bus(c.role, c.activation);
      pid = bus.daemon().pid();
      EXPECT_EQ(std::getenv(c.variable), bus.address());
      // A connection of its own reaches the bus, and names owned there are seen there only.
      GDBusConnection* a = bus.connect();
      ASSERT_NE(a, nullptr);
      GVariant* r = g_dbus_connection_call_sync(a, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "com.quorvane.test.Probe", 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ASSERT_NE(r, nullptr);
      g_variant_unref(r);
      // A second connection proves the name is registered on the bus, beyond the connection that
      // asked for it.
      GDBusConnection* b = bus.connect();
      EXPECT_TRUE(ownsName(b, "com.quorvane.test.Probe"));
      g_object_unref(b);
      g_object_unref(a);
    }
    EXPECT_STREQ(std::getenv(c.variable), "unix:path=/nonexistent/outer");
    // Signal 0 delivers nothing and only tests that the process exists. An unreaped zombie still
    // exists, so the daemon must also have been waited for by now.
    EXPECT_NE(kill(pid, 0), 0) << "the daemon outlived its fixture";
  }
  {
    // Starts from an absent variable: the inner scope must bring back absence, which getenv
    // reports as null, and not an empty string.
    ScopedEnv unset("QV_TEST_NEVER_SET", std::nullopt);
    {
      ScopedEnv set("QV_TEST_NEVER_SET", std::string("x"));
      EXPECT_STREQ(std::getenv("QV_TEST_NEVER_SET"), "x");
    }
    EXPECT_EQ(std::getenv("QV_TEST_NEVER_SET"), nullptr);
  }
}

TEST(XvfbServer, GivesAFreeDisplayOfItsOwn) {
  XvfbServer first;
  // Both servers live at once, so they cannot share a display number.
  XvfbServer second("640x480x24");
  EXPECT_NE(first.display(), second.display());
  std::string out;
  ASSERT_EQ(runProgram({"xwininfo", "-root"}, {"DISPLAY=" + second.display()}, &out), 0);
  EXPECT_NE(out.find("Width: 640"), std::string::npos) << out;
  EXPECT_TRUE(findXWindows("Quorvane", second.display()).empty());
}

}  // namespace
}  // namespace qv::test
