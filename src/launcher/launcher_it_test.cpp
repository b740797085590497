// The real launcher, run as a child process on a private X server and session bus with a test
// application library that reports what it was given.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/launcher_fixture.h"
#include "support/read_file.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

bool fileExists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

void touch(const std::string& path) { std::ofstream(path) << "1\n"; }


class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_ = std::make_unique<LauncherFixture>(QV_TEST_APP_LIBRARY); }

  std::string appFile(const char* name) const { return fixture_->scratchDir() + "/" + name; }
  std::map<std::string, std::string> appEnv() const { return {{"QV_TEST_APP_DIR", fixture_->scratchDir()}}; }
  LauncherProcess& launch(const std::vector<std::string>& args = {}) { return fixture_->launch(args, appEnv()); }

  std::unique_ptr<LauncherFixture> fixture_;
};

// The application's first paint is the window's: the root painted within it fills it.
bool screenShowsTheTestRoot(LauncherFixture& fixture) {
  const std::string shot = fixture.scratchDir() + "/screen.png";
  if (!writeScreenPng(shot, fixture.display())) return false;
  g_autoptr(GdkPixbuf) screen = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
  if (!screen) return false;
  // The test application paints its root in (0.2, 0.4, 0.8).
  const guchar* px = gdk_pixbuf_get_pixels(screen) + 450 * gdk_pixbuf_get_rowstride(screen) +
                     240 * gdk_pixbuf_get_n_channels(screen);
  return std::abs(px[0] - 51) <= 2 && std::abs(px[1] - 102) <= 2 && std::abs(px[2] - 204) <= 2;
}

TEST_F(LauncherTest, WindowIsMappedOnlyOnceTheApplicationGivesItsRoot) {
  touch(appFile("hold"));
  auto& process = launch();
  ASSERT_TRUE(waitUntil([&] { return fileExists(appFile("entries")); }, 30s)) << process.errorOutput();

  // The entry runs with the window created and realized, but nothing to show yet.
  ASSERT_TRUE(waitUntil([&] { return !fixture_->windows().empty(); }));
  auto windows = fixture_->windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(windows[0].viewable);
  EXPECT_FALSE(fileExists(appFile("painted")));

  g_unlink(appFile("hold").c_str());
  ASSERT_TRUE(fixture_->waitForWindow()) << process.errorOutput();
  windows = fixture_->viewableWindows();
  ASSERT_EQ(windows.size(), 1u);
  // Without a "GNOME Shell" window manager the window manager decorates: the X window is the
  // bare 480 by 900 client area named "Quorvane" (a header bar would add shadow margins).
  EXPECT_EQ(windows[0].width, 480);
  EXPECT_EQ(windows[0].height, 900);
  EXPECT_TRUE(waitUntil([&] { return screenShowsTheTestRoot(*fixture_); }));
  EXPECT_TRUE(fileExists(appFile("painted")));
  EXPECT_TRUE(process.running());
}

TEST_F(LauncherTest, EntryReceivesTheArgumentsAfterTheProgramName) {
  launch({"--autostart", "quorvane://add?link=a%20b", "two words", ""});
  ASSERT_TRUE(fixture_->waitForWindow());
  EXPECT_EQ(readFile(appFile("entries")), "--autostart\tquorvane://add?link=a%20b\ttwo words\t\n");
}

TEST_F(LauncherTest, SecondLaunchPresentsTheFirstWindowAndChangesNothingElse) {
  auto& first = launch({"first"});
  ASSERT_TRUE(fixture_->waitForWindow()) << first.errorOutput();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool hideFirst;
  };
  const Case cases[] = {
      {"plain second launch", {}, false},
      {"second launch with --autostart", {"--autostart"}, false},
      {"second launch while the window is hidden", {"second"}, true},
      {"--autostart while the window is hidden", {"--autostart"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hideFirst) {
      g_unlink(appFile("hidden").c_str());
      touch(appFile("hide"));
      ASSERT_TRUE(waitUntil([&] { return fileExists(appFile("hidden")); }));
      ASSERT_TRUE(waitUntil([&] { return fixture_->viewableWindows().empty(); }));
    }
    auto& second = launch(c.args);
    // It ends with success and leaves the first one alone.
    ASSERT_EQ(second.waitExit(30s), std::optional<int>(0)) << second.errorOutput();
    EXPECT_EQ(second.errorOutput().find("command line handling"), std::string::npos) << second.errorOutput();
    EXPECT_EQ(first.errorOutput().find("command line handling"), std::string::npos) << first.errorOutput();
    ASSERT_TRUE(fixture_->syncWithPrimary());
    // Presented again when hidden; a second start never hides the window.
    ASSERT_TRUE(fixture_->waitForWindow());
    EXPECT_EQ(fixture_->windows().size(), 1u);
    EXPECT_TRUE(first.running());
    // No second engine ran an entry, and the second launch's arguments reached nobody.
    EXPECT_EQ(readFile(appFile("entries")), "first\n");
  }
}

// The desktop hands a running client a link by starting the program again with it: the second
// process passes the "quorvane" links among its arguments, and nothing else, to the first one's
// application links, and ends with success.
TEST_F(LauncherTest, SecondLaunchHandsItsLinksToTheFirstAndEndsWithSuccess) {
  touch(appFile("hear-links"));
  auto& first = launch({"first"});
  ASSERT_TRUE(fixture_->waitForWindow()) << first.errorOutput();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string heard;  // what the first instance hears, in order
  };
  const Case cases[] = {
      {"an add link with escapes", {"quorvane://add?url=https%3A%2F%2Fh.example%2Fsub%2Fa%20b"},
       "quorvane://add?url=https%3A%2F%2Fh.example%2Fsub%2Fa%20b\n"},
      {"links among other arguments, the scheme in capitals",
       {"--autostart", "QUORVANE://share/abc", "https://example.org/x", "quorvane://payment-complete?status=success"},
       "QUORVANE://share/abc\nquorvane://payment-complete?status=success\n"},
      {"the same link again is handed over again (repeats are the application's affair)",
       {"quorvane://share/abc"}, "quorvane://share/abc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_unlink(appFile("heard-links").c_str());
    auto& second = launch(c.args);
    EXPECT_EQ(second.waitExit(30s), std::optional<int>(0)) << second.errorOutput();
    ASSERT_TRUE(waitUntil([&] { return readFile(appFile("heard-links")) == c.heard; }))
        << readFile(appFile("heard-links"));
    ASSERT_TRUE(fixture_->syncWithPrimary());
    EXPECT_EQ(readFile(appFile("heard-links")), c.heard);
    EXPECT_EQ(fixture_->windows().size(), 1u);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(readFile(appFile("entries")), "first\n");
  }
}

// The desktop entry makes the program the desktop's handler of "quorvane" links:
// installed into a data folder of its own, `gio open` of a link reaches a running client, and
// starts one with it when none runs.
TEST(LauncherDesktopEntry, GioOpenOfALinkReachesTheClient) {
  LauncherFixture fixture(QV_TEST_APP_LIBRARY);
  const std::string dir = fixture.scratchDir();
  const std::string entryPath = LauncherFixture::desktopEntrySource();
  ASSERT_EQ(runProgram({"desktop-file-validate", entryPath}), 0);
  EXPECT_NE(readFile(entryPath).find("MimeType=x-scheme-handler/quorvane;"), std::string::npos);
  fixture.installDesktopEntry(dir + "/data");
  std::map<std::string, std::string> env{{"QV_TEST_APP_DIR", dir},
                                         {"XDG_DATA_HOME", dir + "/data"},
                                         {"XDG_CONFIG_HOME", dir + "/config"},
                                         {"XDG_DATA_DIRS", dir + "/no-system-data"}};
  const std::string link = "quorvane://add?url=https%3A%2F%2Fh.example%2Fsub%2Ftoken";

  // None running: the desktop starts the client with the link on its command line.
  touch(dir + "/take-links");
  touch(dir + "/hear-links");
  ASSERT_EQ(fixture.gioOpen(link, env), 0);
  ASSERT_TRUE(fixture.waitForWindow());
  ASSERT_TRUE(waitUntil([&] { return fileExists(dir + "/links"); }));
  EXPECT_EQ(readFile(dir + "/entries"), link + "\n");
  EXPECT_EQ(readFile(dir + "/links"), link + "\n");
  const auto started = fixture.bundleProcesses();
  ASSERT_EQ(started.size(), 1u);

  // Running: a second start hands the next link over and goes.
  const std::string next = "quorvane://share/invite-7";
  ASSERT_EQ(fixture.gioOpen(next, env), 0);
  ASSERT_TRUE(waitUntil([&] { return fileExists(dir + "/heard-links"); }));
  EXPECT_EQ(readFile(dir + "/heard-links"), next + "\n");
  EXPECT_TRUE(waitUntil([&] { return fixture.bundleProcesses() == started; }));
  EXPECT_EQ(readFile(dir + "/entries"), link + "\n");
  EXPECT_EQ(fixture.viewableWindows().size(), 1u);

  ::kill(started[0], SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return fixture.bundleProcesses().empty(); }));
}

TEST(LauncherWithoutApplication, WindowStillShowsWithAnEmptyView) {
  struct Case {
    const char* name;
    std::string library;
    const char* warning;
  };
  const Case cases[] = {
      {"no libapp.so", LauncherFixture::AppLibrary::none, "cannot load the application library"},
      {"no entry symbol", QV_TEST_APP_NO_ENTRY_LIBRARY, "has no entry quorvane_app_main"},
      {"an entry that throws", QV_TEST_APP_LIBRARY, "the application entry failed: test entry gives up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFixture fixture(c.library);
    std::ofstream(fixture.scratchDir() + "/throw-at-entry") << "1\n";
    auto& process = fixture.launch({}, {{"QV_TEST_APP_DIR", fixture.scratchDir()}});
    ASSERT_TRUE(fixture.waitForWindow()) << process.errorOutput();
    EXPECT_EQ(fixture.viewableWindows().size(), 1u);
    EXPECT_NE(process.errorOutput().find(c.warning), std::string::npos) << process.errorOutput();
    EXPECT_TRUE(process.running());
  }
}

// A window's _NET_WM_ICON: per image its width, height and pixels. Xlib hands 32-bit items as
// longs, sign-extended: they are cut back to their 32 bits.
std::vector<unsigned long> netWmIcon(const std::string& display, unsigned long window) {
  std::vector<unsigned long> items;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return items;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_ICON", False), 0, 1L << 22, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* begin = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) items.push_back(begin[i] & 0xffffffffUL);
  }
  if (data) XFree(data);
  XCloseDisplay(x);
  return items;
}

// The sizes of the images in a window's _NET_WM_ICON, as "WxH", in their order there.
std::vector<std::string> netWmIconSizes(const std::string& display, unsigned long window) {
  std::vector<std::string> sizes;
  const auto items = netWmIcon(display, window);
  for (std::size_t at = 0; at + 2 <= items.size();) {
    const unsigned long w = items[at], h = items[at + 1];
    sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
    at += 2 + w * h;
  }
  return sizes;
}

// The pixels of an image file as _NET_WM_ICON carries them: 0xAARRGGBB, not premultiplied.
std::vector<unsigned long> argbPixels(const std::string& path) {
  std::vector<unsigned long> pixels;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!image) return pixels;
  const int n = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
  const guchar* bytes = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < gdk_pixbuf_get_height(image); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
      const guchar* p = bytes + y * stride + x * n;
      const unsigned long a = gdk_pixbuf_get_has_alpha(image) ? p[3] : 0xff;
      pixels.push_back(a << 24 | static_cast<unsigned long>(p[0]) << 16 | static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  g_object_unref(image);
  return pixels;
}

// The window's icon comes from data/<asset folder>/assets/icons/app_icon.png beside the
// executable; without that file the window keeps only its icon name. The window is mapped with
// the build's 64-pixel copy of it (app_icon_64.png beside it), and the file's own 256 pixels
// join that once the first frame is drawn; without the copy the window takes the file alone.
TEST(LauncherIcon, ComesFromTheBundlesAssetsWhenTheFileIsThere) {
  struct Case {
    const char* name;
    bool withFile;
    bool withFirstCopy;
  };
  for (const Case& c : {Case{"both files", true, true}, Case{"no 64-pixel copy", true, false},
                        Case{"no icon file", false, true}}) {
    SCOPED_TRACE(c.name);
    LauncherFixture fixture(QV_TEST_APP_LIBRARY);
    const std::string icons = fixture.bundleDir() + "/data/" QV_ASSET_FOLDER "/assets/icons/";
    if (!c.withFile) g_unlink((icons + "app_icon.png").c_str());
    if (!c.withFirstCopy) {
      g_unlink((icons + "app_icon_64.png").c_str());
    } else {
      // A copy unlike a scaled file, so that the window shows which one it read.
      GdkPixbuf* marked = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
      gdk_pixbuf_fill(marked, 0x12345680);
      ASSERT_TRUE(gdk_pixbuf_save(marked, (icons + "app_icon_64.png").c_str(), "png", nullptr, nullptr));
      g_object_unref(marked);
    }
    auto& process = fixture.launch();
    ASSERT_TRUE(fixture.waitForWindow()) << process.errorOutput();
    const unsigned long window = fixture.viewableWindows().at(0).id;
    char id[32];
    snprintf(id, sizeof id, "0x%lx", window);
    std::string hints;
    ASSERT_EQ(runProgram({"xprop", "-id", id, "WM_HINTS"}, {"DISPLAY=" + fixture.display()}, &hints), 0);
    EXPECT_EQ(hints.find("bitmap id # to use for icon") != std::string::npos, c.withFile) << hints;
    if (c.withFile) {
      const std::vector<std::string> sizes =
          c.withFirstCopy ? std::vector<std::string>{"256x256", "64x64"} : std::vector<std::string>{"256x256"};
      EXPECT_TRUE(waitUntil([&] { return netWmIconSizes(fixture.display(), window) == sizes; }))
          << ::testing::PrintToString(netWmIconSizes(fixture.display(), window));
      // The large image is the file's own, pixel for pixel, with its transparency.
      const auto file = argbPixels(icons + "app_icon.png");
      const auto icon = netWmIcon(fixture.display(), window);
      ASSERT_EQ(file.size(), 256u * 256u);
      ASSERT_EQ(icon.size(), 2 + file.size() + (c.withFirstCopy ? 2 + 64u * 64u : 0u));
      const auto differ = std::mismatch(file.begin(), file.end(), icon.begin() + 2);
      EXPECT_TRUE(differ.first == file.end()) << std::hex << "file " << *differ.first << ", icon " << *differ.second
                                              << " at " << std::dec << (differ.first - file.begin());
      EXPECT_TRUE(std::any_of(file.begin(), file.end(), [](unsigned long p) { return (p >> 24) == 0; }))
          << "the file has no transparent pixel to check";
      if (c.withFirstCopy) {
        // The small image is the copy beside the file, not the file scaled again at start.
        const auto small = std::vector<unsigned long>(icon.begin() + 2 + file.size() + 2, icon.end());
        EXPECT_EQ(small, std::vector<unsigned long>(64u * 64u, 0x80123456UL));
      }
    } else {
      EXPECT_TRUE(netWmIconSizes(fixture.display(), window).empty());
    }
    EXPECT_TRUE(process.running());
  }
}

// What a window manager announces: a check window naming it, on the root's
// _NET_SUPPORTING_WM_CHECK, for as long as this object keeps its connection.
class WindowManagerAnnouncement {
 public:
  WindowManagerAnnouncement(const std::string& display, const char* name) : x_(XOpenDisplay(display.c_str())) {
    if (!x_) return;
    const Window root = DefaultRootWindow(x_);
    Window check = XCreateSimpleWindow(x_, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
    const auto* ref = reinterpret_cast<const unsigned char*>(&check);
    XChangeProperty(x_, root, supporting, XA_WINDOW, 32, PropModeReplace, ref, 1);
    XChangeProperty(x_, check, supporting, XA_WINDOW, 32, PropModeReplace, ref, 1);
    XChangeProperty(x_, check, XInternAtom(x_, "_NET_WM_NAME", False), XInternAtom(x_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name), static_cast<int>(strlen(name)));
    XSync(x_, False);
  }
  ~WindowManagerAnnouncement() {
    if (x_) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }

 private:
  Display* x_;
};

// The title bar follows the X11 window manager's name, which GDK reads from the window that the
// root's _NET_SUPPORTING_WM_CHECK names.
TEST(LauncherTitleBar, HeaderBarOnlyUnderGnomeShell) {
  struct Case {
    const char* wmName;
    bool headerBar;
  };
  for (const auto& c : {Case{"GNOME Shell", true}, Case{"Openbox", false}}) {
    SCOPED_TRACE(c.wmName);
    LauncherFixture fixture(QV_TEST_APP_LIBRARY);
    const std::vector<std::string> onDisplay{"DISPLAY=" + fixture.display()};
    WindowManagerAnnouncement wm(fixture.display(), c.wmName);
    ASSERT_TRUE(wm.ok());

    auto& process = fixture.launch();
    std::string ids;
    ASSERT_TRUE(waitUntil([&] {
      return runProgram({"xdotool", "search", "--onlyvisible", "--classname", "com.quorvane.app"}, onDisplay, &ids) ==
                 0 &&
             !ids.empty();
    }, 20s)) << process.errorOutput();
    const std::string id = ids.substr(0, ids.find('\n'));
    std::string props;
    ASSERT_EQ(runProgram({"xprop", "-id", id, "WM_NAME", "_MOTIF_WM_HINTS"}, onDisplay, &props), 0);
    if (c.headerBar) {
      // Client-side decoration: the window manager is told to draw none; the header bar carries
      // the title (which the toolkit also passes on as the window's name).
      EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
    } else {
      EXPECT_NE(props.find("WM_NAME(STRING) = \"Quorvane\""), std::string::npos) << props;
      EXPECT_EQ(props.find("0x2, 0x0, 0x0"), std::string::npos) << props;
    }
  }
}

// The application's own bundle (the real libapp.so) starts and shows its window.
TEST(LauncherWithBundledApplication, ShowsTheWindow) {
  LauncherFixture fixture;
  auto& process = fixture.launch();
  ASSERT_TRUE(fixture.waitForWindow()) << process.errorOutput();
  EXPECT_EQ(fixture.viewableWindows().size(), 1u);
  process.stop();
}

// The plug-ins as the launcher registers them, called by the application inside the process.
TEST_F(LauncherTest, PluginsAnswerTheApplicationInsideTheLauncher) {
  const std::string dir = fixture_->scratchDir();
  // A handler for the scheme "qvtest" that records what it was asked to open.
  g_mkdir_with_parents((dir + "/data/applications").c_str(), 0700);
  g_mkdir_with_parents((dir + "/config").c_str(), 0700);
  std::ofstream(dir + "/data/applications/qv-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\n"
      << "Exec=/bin/sh -c 'echo \"$1\" >> " << dir << "/opened' sh %u\n"
      << "MimeType=x-scheme-handler/qvtest;\n";
  std::ofstream(dir + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/qvtest=qv-test-opener.desktop\n";
  std::ofstream(appFile("launch-urls")) << "qvtest://hello?x=1\nnot a url\nqv-unhandled-scheme://x\n";
  touch(appFile("take-links"));

  auto env = appEnv();
  env["XDG_DATA_HOME"] = dir + "/data";
  env["XDG_CONFIG_HOME"] = dir + "/config";
  env["XDG_DATA_DIRS"] = dir + "/no-system-data";
  auto& process = fixture_->launch({"--autostart", "quorvane://add?link=abc", "https://example.org"}, env);

  ASSERT_TRUE(waitUntil([&] { return fileExists(appFile("launch-answers")); }, 30s)) << process.errorOutput();
  EXPECT_EQ(readFile(appFile("launch-answers")),
            "MethodResponse(success: true)\nMethodResponse(success: false)\nMethodResponse(success: false)\n");
  // The handler creates the file before it writes the line: wait for the whole line.
  ASSERT_TRUE(waitUntil([&] { return fileExists(dir + "/opened") && readFile(dir + "/opened").ends_with("\n"); }));
  EXPECT_EQ(readFile(dir + "/opened"), "qvtest://hello?x=1\n");

  ASSERT_TRUE(waitUntil([&] { return fileExists(appFile("links")); }));
  EXPECT_EQ(readFile(appFile("links")), "quorvane://add?link=abc\n");
}

// Serves one clipboard content with xclip in the foreground until destroyed.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, const std::string& type, const std::string& file) {
    std::vector<std::string> argv{"xclip", "-quiet", "-selection", "clipboard", "-i", file};
    if (!type.empty()) argv.insert(argv.begin() + 4, {"-t", type});
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    char** envp = g_environ_setenv(g_get_environ(), "DISPLAY", display.c_str(), TRUE);
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    g_spawn_async(nullptr, cargv.data(), envp, flags, nullptr, nullptr, &pid_, nullptr);
    g_strfreev(envp);
  }
  ~ClipboardOwner() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  GPid pid_ = -1;
};

TEST(LauncherClipboardChannel, AnswersTheClipboardImageFromInsideTheApplication) {
  struct Case {
    const char* name;
    const char* content;  // "png", "text" or "" for an empty clipboard
    const char* method;
    const char* answer;  // prefix of the written answer
  };
  const Case cases[] = {
      {"a PNG image gives PNG bytes", "png", "image", "success bytes "},
      {"text only gives null", "text", "image", "success null"},
      {"an empty clipboard gives null", "", "image", "success null"},
      {"another method is not implemented", "png", "paste", "notImplemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherFixture fixture(QV_TEST_APP_LIBRARY);
    const std::string dir = fixture.scratchDir();
    std::ofstream(dir + "/clipboard-method") << c.method << "\n";

    std::unique_ptr<ClipboardOwner> owner;
    std::string expectedTarget;
    if (std::string(c.content) == "png") {
      g_autoptr(GdkPixbuf) image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 7, 5);
      gdk_pixbuf_fill(image, 0x11aa33ff);
      ASSERT_TRUE(gdk_pixbuf_save(image, (dir + "/source.png").c_str(), "png", nullptr, nullptr));
      owner = std::make_unique<ClipboardOwner>(fixture.display(), "image/png", dir + "/source.png");
      expectedTarget = "image/png";
    } else if (std::string(c.content) == "text") {
      std::ofstream(dir + "/source.txt") << "just text";
      owner = std::make_unique<ClipboardOwner>(fixture.display(), "", dir + "/source.txt");
      expectedTarget = "UTF8_STRING";
    }
    if (owner) {
      // The application must not ask before xclip owns the selection.
      ASSERT_TRUE(waitUntil([&] {
        std::string targets;
        runProgram({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, {"DISPLAY=" + fixture.display()},
                   &targets);
        return targets.find(expectedTarget) != std::string::npos;
      }));
    }

    auto& process = fixture.launch({}, {{"QV_TEST_APP_DIR", dir}});
    ASSERT_TRUE(waitUntil([&] { return fileExists(dir + "/clipboard-answer"); }, 30s)) << process.errorOutput();
    const std::string answer = readFile(dir + "/clipboard-answer");
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;

    if (std::string(c.answer) == "success bytes ") {
      const std::string png = readFile(dir + "/clipboard.png");
      ASSERT_GT(png.size(), 8u);
      EXPECT_EQ(png.substr(1, 3), "PNG");
      g_autoptr(GdkPixbuf) decoded = gdk_pixbuf_new_from_file((dir + "/clipboard.png").c_str(), nullptr);
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(gdk_pixbuf_get_width(decoded), 7);
      EXPECT_EQ(gdk_pixbuf_get_height(decoded), 5);
      const guchar* px = gdk_pixbuf_get_pixels(decoded);
      EXPECT_EQ(px[0], 0x11);
      EXPECT_EQ(px[1], 0xaa);
      EXPECT_EQ(px[2], 0x33);
    }
  }
}

}  // namespace
}  // namespace qv::test
