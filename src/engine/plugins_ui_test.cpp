// The five plug-ins through their channels, called from the application's side of a real view.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "engine/engine_test_bundle.h"
#include "engine/plugins.h"
#include "support/dbus_session.h"

namespace qv::engine {
namespace {

using namespace qv::engine::testing;
using qv::test::pumpUntil;

// A view in a window with the built-in plug-ins, as the launcher sets it up.
struct HostedView {
  // GTK realizes a widget only once it sits in a toplevel, so the view goes into the window before
  // it is shown and realized. The plug-ins come last and register on the registry of a view that
  // is already realized.
  explicit HostedView(const TestBundle& bundle, std::vector<std::string> args = {}) : window(480, 900) {
    view = bundle.newView(std::move(args));
    window.setChild(GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(view));
    qv_engine_register_builtin_plugins(QV_PLUGIN_REGISTRY(view));
  }
  qv::test::TestWindow window;
  // A plain pointer that this struct never unreferences. Use it only while the HostedView is
  // alive.
  QvEngineView* view;
};

// Reads the id on the host's side instead of through the channel, so a test can hold it against
// what windowIds and fromWindowId report.
std::int64_t viewId(QvEngineView* view) { return appHostOf(qv_engine_view_get_engine(view)).windowId; }

// A result that is no list, an error for instance, gives an empty vector. A check that an id is
// present then fails in the ordinary way.
std::vector<std::int64_t> idsOf(const MethodResponse& r) {
  std::vector<std::int64_t> ids;
  if (const auto* list = r.result.getIf<ChannelList>()) {
    for (const auto& v : *list) ids.push_back(v.as<std::int64_t>());
  }
  return ids;
}

TEST(MultiWindowPlugin, OpensASecondWindowWithItsOwnApplicationAndCarriesMessages) {
  TestBundle bundle;
  HostedView main(bundle);
  const std::int64_t mainId = viewId(main.view);

  // The arguments value is a string that happens to hold JSON. It has to reach the new application
  // unchanged, which the entries check below compares character by character.
  const MethodResponse created =
      callFromApp(main.view, kMultiWindowChannel, "createWindow", map({{"arguments", ChannelValue("{\"x\":1}")}}));
  ASSERT_TRUE(created.isSuccess()) << created.toString();
  const std::int64_t id = created.result.as<std::int64_t>();
  EXPECT_NE(id, mainId);

  // Its own instance of the application, entered as the second window, shown at its first frame.
  GtkWidget* second = viewOfWindow(id);
  ASSERT_TRUE(QV_IS_ENGINE_VIEW(second));
  // The window is not expected to be visible when createWindow answers, so the main loop runs
  // until it is.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(gtk_widget_get_toplevel(second)); }));
  EXPECT_NE(gtk_widget_get_toplevel(second), GTK_WIDGET(main.window.window()));
  // The test application leaves a tab-separated line for each entry: the word multi_window, the
  // window id, then the arguments. For id 2 that is multi_window, 2 and {"x":1}; the newline at
  // the end of the pattern proves that nothing follows the arguments.
  EXPECT_NE(bundle.read("entries").find("multi_window\t" + std::to_string(id) + "\t{\"x\":1}\n"), std::string::npos)
      << bundle.read("entries");
  const auto ids = idsOf(callFromApp(main.view, kMultiWindowChannel, "windowIds"));
  EXPECT_NE(std::find(ids.begin(), ids.end(), mainId), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());

  // A window message reaches the target's application and its answer comes back.
  MethodChannel events(appSide(QV_ENGINE_VIEW(second)), kWindowEventsChannel);
  // The handler sends its arguments straight back, so the response in the sending window shows
  // exactly what the plug-in delivered to the target.
  events.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method != "onWindowMessage") return result.notImplemented();
    result.success(call.arguments);
  });
  const MethodResponse echoed = callFromApp(
      main.view, kMultiWindowChannel, "sendMessage",
      map({{"windowId", ChannelValue(id)}, {"method", ChannelValue("flyout.syncState")}, {"arguments", ChannelValue(5)}}));
  ASSERT_TRUE(echoed.isSuccess()) << echoed.toString();
  // The sender names the target in windowId, but the target sees fromWindowId with the sender's id
  // instead. Method and arguments pass through as given.
  EXPECT_EQ(echoed.result, map({{"fromWindowId", ChannelValue(mainId)},
                                {"method", ChannelValue("flyout.syncState")},
                                {"arguments", ChannelValue(5)}}));

  struct Case {
    const char* name;
    const char* method;
    ChannelValue args;
    MethodResponse expected;
  };
  // These run while the second window is still open, so the message without a method carries a
  // valid id and fails for the missing method alone. Closing the main window is a success with the
  // value false, not an error.
  const Case cases[] = {
      {"message to no window", "sendMessage", map({{"windowId", ChannelValue(9999)}, {"method", ChannelValue("m")}}),
       MethodResponse::error("no_such_window", std::string("no window 9999"))},
      {"message without method", "sendMessage", map({{"windowId", ChannelValue(id)}}),
       MethodResponse::error("bad_arguments", std::string("sendMessage needs windowId and method"))},
      {"main window is not closed through the channel", "closeWindow", map({{"windowId", ChannelValue(mainId)}}),
       MethodResponse::success(ChannelValue(false))},
      {"arguments of the wrong kind", "createWindow", ChannelValue(3),
       MethodResponse::error("bad_arguments", std::string("createWindow needs {\"arguments\": string}"))},
      {"unknown method", "minimise", ChannelValue(), MethodResponse::notImplemented()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(callFromApp(main.view, kMultiWindowChannel, c.method, c.args), c.expected);
  }

  // Closing a window opened by createWindow answers true, in contrast to the false for the main
  // window above.
  EXPECT_EQ(callFromApp(main.view, kMultiWindowChannel, "closeWindow", map({{"windowId", ChannelValue(id)}})),
            MethodResponse::success(ChannelValue(true)));
  // No pumping in between: by the time the answer arrives, the id must already have left the
  // host's lookup and the windowIds list.
  EXPECT_EQ(viewOfWindow(id), nullptr);
  const auto after = idsOf(callFromApp(main.view, kMultiWindowChannel, "windowIds"));
  EXPECT_EQ(std::find(after.begin(), after.end(), id), after.end());
}

// Finds a visible file dialog by its exact title among all toplevels of the process, or returns
// null so that a caller can poll. The pointer is borrowed from GTK. If several dialogs match, the
// last one in the list wins.
GtkFileChooser* openChooser(const char* title) {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    // A window may have no title, and g_strcmp0 accepts the null that GTK returns then.
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) {
      found = GTK_FILE_CHOOSER(l->data);
    }
  }
  // Frees the list only; GTK adds no references to the windows in it.
  g_list_free(all);
  return found;
}

TEST(FileChooserPlugin, AnswersTheChosenPathOrNull) {
  TestBundle bundle;
  HostedView hosted(bundle);
  const std::string chosen = bundle.dir() + "/pick-me.txt";
  // The open dialog can select only a file that exists. The temporary stream closes at the end of
  // this statement, so the file is complete before a dialog looks for it.
  std::ofstream(chosen) << "x";

  struct Case {
    const char* name;
    const char* method;
    const char* title;
    bool accept;
    ChannelValue expected;
  };
  // Every case has its own title, so openChooser cannot pick up a dialog of an earlier case. A
  // cancelled dialog is a success with a null value, not an error.
  const Case cases[] = {
      {"open accepted", "openFile", "Pick a file", true, ChannelValue(chosen)},
      {"open cancelled", "openFile", "Pick again", false, ChannelValue()},
      {"save accepted", "saveFile", "Save the report", true, ChannelValue(bundle.dir() + "/report.log")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MethodResponse> got;
    // All cases send the same map apart from the title. The save case selects nothing by hand: its
    // expected path is initialDirectory joined with suggestedName, the folder plus report.log.
    ChannelValue args = map({{"title", ChannelValue(c.title)},
                             {"initialDirectory", ChannelValue(bundle.dir())},
                             {"suggestedName", ChannelValue("report.log")},
                             {"filters", ChannelValue(ChannelList{map({{"name", ChannelValue("Text")},
                                                                       {"patterns", ChannelValue(ChannelList{"*.txt"})}})})}});
    // callFromApp returns the finished response, but here the answer depends on the dialog that
    // the test has yet to operate. The call is therefore started with a callback, and got stays
    // empty until the reply comes.
    MethodChannel(appSide(hosted.view), kFileChooserChannel).invokeMethod(c.method, args, [&](const MethodResponse& r) {
      got = r;
    });
    GtkFileChooser* dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = openChooser(c.title)) != nullptr; }));
    EXPECT_FALSE(got.has_value()) << "answered before the user chose";
    // The cancelled case selects the file too, so its null comes from the cancel and not from an
    // empty selection.
    if (std::string(c.method) == "openFile") {
      ASSERT_TRUE(gtk_file_chooser_set_filename(dialog, chosen.c_str()));
    }
    // The dialog takes an answer only once its folder has loaded and the selection is made.
    if (c.accept) {
      const std::string want = c.expected.as<std::string>();
      // GTK returns a new string at every poll, which g_autofree releases. It is null as long as
      // nothing is selected.
      ASSERT_TRUE(pumpUntil([&] {
        g_autofree char* now = gtk_file_chooser_get_filename(dialog);
        return now && want == now;
      }));
    }
    // Emits the response as a click on the dialog's button would, without needing the button
    // itself.
    gtk_dialog_response(GTK_DIALOG(dialog), c.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
    ASSERT_TRUE(got->isSuccess()) << got->toString();
    EXPECT_EQ(got->result, c.expected);
  }
  // Arguments of the wrong kind are refused with an error, so no dialog has to be answered and
  // callFromApp can wait for the response.
  EXPECT_EQ(callFromApp(hosted.view, kFileChooserChannel, "openFile", ChannelValue("not a map")).errorCode,
            "bad_arguments");
  EXPECT_EQ(callFromApp(hosted.view, kFileChooserChannel, "pickColour").kind, MethodResponse::Kind::notImplemented);
}

TEST(AppLinksPlugin, HandsOverLinksFromTheArgumentsAndFromOpen) {
  // HANDLES_OPEN is what lets g_application_open deliver files to this instance. NON_UNIQUE keeps
  // it from looking for another instance that owns the same id and passing the files there.
  GApplication* app = g_application_new("com.quorvane.test.links",
                                        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
  // g_application_open requires a registered application, so this precedes every use of the open
  // helper below.
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  TestBundle bundle;
  // Of the four arguments only the two with the quorvane scheme count as links. The upper-case one
  // shows that the scheme matches in either case and that the link keeps its spelling.
  HostedView hosted(bundle, {"--autostart", "quorvane://add?link=abc", "https://example.org", "QUORVANE://share/XY"});

  auto take = [&] { return callFromApp(hosted.view, kAppLinksChannel, "takePendingLinks"); };
  EXPECT_EQ(take(), MethodResponse::success(ChannelValue(ChannelList{"quorvane://add?link=abc", "QUORVANE://share/XY"})));
  // Taking empties the queue. With nothing pending the answer is an empty list, not null.
  EXPECT_EQ(take(), MethodResponse::success(ChannelValue(ChannelList{})));

  // The application is registered and is its own primary instance, so open is emitted in this
  // process. The caller keeps its reference to the file and drops it afterwards.
  auto open = [&](const char* uri) {
    GFile* file = g_file_new_for_uri(uri);
    g_application_open(app, &file, 1, "");
    g_object_unref(file);
  };
  // Nobody listens yet: the link waits for the next take; other schemes are not links.
  open("quorvane://payment-complete?id=1");
  open("https://example.org/x");
  // Runs the work already queued on the main loop, so that whatever the two open calls started has
  // settled before the take.
  qv::test::pumpPending();
  EXPECT_EQ(take(), MethodResponse::success(ChannelValue(ChannelList{"quorvane://payment-complete?id=1"})));

  // With a listener the link is delivered at once and not kept.
  std::vector<std::string> delivered;
  MethodChannel listener(appSide(hosted.view), kAppLinksChannel);
  // A successful answer to onLink is what marks the link as delivered here; the take further down
  // then finds nothing left.
  listener.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    if (call.method != "onLink") return result.notImplemented();
    delivered.push_back(call.arguments.as<std::string>());
    result.success();
  });
  open("quorvane://share/CODE");
  ASSERT_TRUE(pumpUntil([&] { return !delivered.empty(); }));
  EXPECT_EQ(delivered, std::vector<std::string>{"quorvane://share/CODE"});
  // The handler refers to the local vector, so it is removed once the delivery has been checked.
  listener.setMethodCallHandler({});
  EXPECT_EQ(take(), MethodResponse::success(ChannelValue(ChannelList{})));
  g_object_unref(app);
}

// A real gnome-keyring-daemon on a private session bus, unlocked with a test password.
class Keyring {
 public:
  Keyring() : bus_(qv::test::DbusDaemon::Role::session, qv::test::DbusDaemon::Activation::none), home_(tempDir()), runtime_(tempDir()) {
    const std::string envHome = "HOME=" + home_, envRuntime = "XDG_RUNTIME_DIR=" + runtime_;
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    // g_get_environ returns a copy, so the changes reach the daemon alone and not the test
    // process. Its own HOME and XDG_RUNTIME_DIR keep the daemon away from the keyring files of
    // whoever runs the test.
    char** envp = g_get_environ();
    envp = g_environ_setenv(envp, "HOME", home_.c_str(), TRUE);
    envp = g_environ_setenv(envp, "XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
    envp = g_environ_setenv(envp, "DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), TRUE);
    gint in = -1;
    // Without DO_NOT_REAP_CHILD GLib would not leave the child for the waitpid in the destructor
    // to collect.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    // Only standard input gets a pipe, for the password. If the spawn fails, pid_ and in remain
    // -1, the write and the destructor's kill are skipped, and ready() reports the failure.
    g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), envp, flags, nullptr, nullptr, &pid_, &in, nullptr,
                             nullptr, nullptr);
    g_strfreev(envp);
    if (in >= 0) {
      // With --unlock the daemon reads the password from standard input up to its end. The array
      // holds ten bytes with the closing NUL, nine are written, and the close ends the input.
      const char password[] = "test-pass";
      (void)!write(in, password, sizeof password - 1);
      close(in);
    }
  }
  // Waits until the daemon has exited before its folders are deleted, so it cannot write into them
  // meanwhile.
  ~Keyring() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    qv::test::runProgram({"rm", "-rf", home_, runtime_});
  }
  // Asks the bus repeatedly whether org.freedesktop.secrets has an owner, since the spawn returns
  // long before the daemon has claimed that name. A failed call leaves owned as it was and the
  // next round tries again; false means the wait ran out.
  bool ready() {
    GDBusConnection* c = bus_.connect();
    if (!c) return false;
    gboolean owned = FALSE;  // what "b" writes: a gboolean, not a bool
    qv::test::waitUntil([&] {
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      return owned != FALSE;
    });
    g_object_unref(c);
    return owned != FALSE;
  }
  // What secret-tool finds under the storage's attribute, straight from the daemon.
  std::string lookup(const std::string& key) {
    std::string out;
    // secret-tool is a client of its own, so this confirms the stored form without relying on the
    // plug-in's read method.
    qv::test::runProgram({"secret-tool", "lookup", "key", key}, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()}, &out);
    return out;
  }
  // Locks the login collection, the only path in the list. The ^ao format turns a null-terminated
  // string array into object paths, so the closing nullptr has to stay.
  void lockAll() {
    GDBusConnection* c = bus_.connect();
    const char* collections[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    GVariant* r = g_dbus_connection_call_sync(
        c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(^ao)", collections), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(c);
  }

 private:
  // g_mkdtemp overwrites the six X in place, hence the writable buffer, and returns that same
  // buffer. The return value is a copy made before t goes away.
  static std::string tempDir() {
    std::string t = std::string(g_get_tmp_dir()) + "/qv-keyring-XXXXXX";
    return g_mkdtemp(t.data());
  }
  // Declared first, so the bus is running when the constructor body starts the daemon and goes
  // down only after the destructor body has stopped it.
  qv::test::PrivateBus bus_;  // no activation: an unlock prompt fails instead of waiting for a user
  std::string home_;
  std::string runtime_;
  GPid pid_ = -1;
};

TEST(SecureStoragePlugin, ReadsWritesAndDeletesTextsInTheDesktopKeyring) {
  Keyring keyring;
  // The storage calls below need the secrets service on the bus, so the test stops here if the
  // daemon never claimed its name.
  ASSERT_TRUE(keyring.ready());
  TestBundle bundle;
  HostedView hosted(bundle);
  auto call = [&](const char* method, ChannelValue args) {
    return callFromApp(hosted.view, kSecureStorageChannel, method, std::move(args));
  };
  const auto key = [](const char* k) { return map({{"key", ChannelValue(k)}}); };

  struct Step {
    const char* name;
    const char* method;
    ChannelValue args;
    MethodResponse expected;
  };
  // The steps share one keyring and build on each other, so their order matters: reading "second"
  // needs the overwrite, and the later null needs the delete. The text with Cyrillic letters
  // checks that UTF-8 survives the round trip.
  const Step steps[] = {
      {"missing key reads null", "read", key("quor.auth_tokens_v1"), MethodResponse::success()},
      {"write", "write", map({{"key", ChannelValue("quor.auth_tokens_v1")}, {"value", ChannelValue("{\"a\":\"секрет\"}")}}),
       MethodResponse::success()},
      {"read back", "read", key("quor.auth_tokens_v1"), MethodResponse::success(ChannelValue("{\"a\":\"секрет\"}"))},
      {"overwrite", "write", map({{"key", ChannelValue("quor.auth_tokens_v1")}, {"value", ChannelValue("second")}}),
       MethodResponse::success()},
      {"other keys stay apart", "read", key("quor.guest_link_v1"), MethodResponse::success()},
      {"read the new value", "read", key("quor.auth_tokens_v1"), MethodResponse::success(ChannelValue("second"))},
      {"delete", "delete", key("quor.auth_tokens_v1"), MethodResponse::success()},
      {"deleted reads null", "read", key("quor.auth_tokens_v1"), MethodResponse::success()},
      {"deleting a missing key is fine", "delete", key("test.never_written"), MethodResponse::success()},
      {"no key", "read", ChannelValue(), MethodResponse::error("bad_arguments", std::string("read needs {\"key\": string}"))},
      {"write without value", "write", key("k"),
       MethodResponse::error("bad_arguments", std::string("write needs {\"key\": string, \"value\": string}"))},
      {"unknown method", "containsKey", key("k"), MethodResponse::notImplemented()},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(call(s.method, s.args), s.expected);
    // Compares the whole name, so only the first write is looked up; "overwrite" and "write
    // without value" do not match.
    if (std::string(s.name) == "write") {
      // Really in the keyring, under the storage's attribute.
      EXPECT_EQ(keyring.lookup("quor.auth_tokens_v1"), "{\"a\":\"секрет\"}");
    }
  }

  // A locked keyring answers an error code, never success.
  keyring.lockAll();
  // The same key could be written a moment ago, so the lock is the only thing that has changed.
  const MethodResponse locked =
      call("write", map({{"key", ChannelValue("quor.auth_tokens_v1")}, {"value", ChannelValue("v")}}));
  ASSERT_EQ(locked.kind, MethodResponse::Kind::error) << locked.toString();
  EXPECT_EQ(locked.errorCode, "locked") << locked.toString();
  // Only the presence of a message is checked; its wording is left open.
  EXPECT_TRUE(locked.errorMessage.has_value());
}

}  // namespace
}  // namespace qv::engine
