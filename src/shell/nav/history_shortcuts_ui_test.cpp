/*
 * Checks the history shortcuts at two levels: the key-to-intent mapping as a plain function, then
 * Alt with an arrow, Escape, the mouse side buttons and the pages' back arrows in a real GTK
 * window. The fixture builds a router with four tab branches, wraps its view in the shortcuts and
 * shares one history with them. Its setup leaves a page pushed over a tab, and the window tests
 * start from that stack. Input is delivered as GDK events, the event loop is drained, and the
 * router's location is compared.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/async/async.h"
#include "platform/router/router.h"
#include "shell/nav/history_shortcuts.h"
#include "shell/nav/nav_providers.h"
#include "shell/routes/desktop_router.h"
#include "shell/routes/route_pages.h"
#include "shell/nav/route_tracking_observer.h"
#include "support/gtk_test.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/pushed_page_frame.h"

namespace qv {
namespace {

using router::PageKind;
using router::Route;
using router::RouteState;

TEST(HistoryIntentForKey, AltWithAnArrowAndNothingElse) {
  const auto alt = GDK_MOD1_MASK;
  struct Case {
    guint key;
    unsigned state;
    // An empty value means that no intent is expected; otherwise true stands for back and false
    // for forward.
    std::optional<bool> back;
  };
  const Case cases[] = {
      {GDK_KEY_Left, alt, true},
      {GDK_KEY_Right, alt, false},
      {GDK_KEY_KP_Left, alt, true},
      {GDK_KEY_Left, alt | GDK_MOD2_MASK | GDK_LOCK_MASK, true},  // Num Lock, Caps Lock
      {GDK_KEY_Left, 0, std::nullopt},
      {GDK_KEY_Left, alt | GDK_CONTROL_MASK, std::nullopt},
      {GDK_KEY_Right, alt | GDK_SHIFT_MASK, std::nullopt},
      {GDK_KEY_Left, alt | GDK_SUPER_MASK, std::nullopt},
      {GDK_KEY_Up, alt, std::nullopt},
      {GDK_KEY_BackSpace, alt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.state));
    const auto intent = historyIntentForKey(c.key, static_cast<GdkModifierType>(c.state));
    // Stops the test on a mismatch, so the dereference of the expected value below is reached only
    // when both sides hold one.
    ASSERT_EQ(intent.has_value(), c.back.has_value());
    if (intent) {
      EXPECT_EQ(intent->back, *c.back);
    }
  }
}

// Builds the page used for the routes here: its title is the location, which makes the screenshots
// tell pages apart, and its entry is a widget that can take the keyboard focus.
Gtk::Widget* screen(const RouteState& state) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_border_width(24);
  auto* title = Gtk::manage(new Gtk::Label());
  // The label parses markup, so a location holding an ampersand or an angle bracket has to be
  // escaped first.
  title->set_markup("<big><b>" + Glib::Markup::escape_text(state.location()) + "</b></big>");
  title->set_halign(Gtk::ALIGN_START);
  box->pack_start(*title, false, false);
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_placeholder_text("Type here");
  box->pack_start(*entry, false, false);
  box->show_all();
  return box;
}

Route route(std::string path, PageKind kind = PageKind::framed) {
  return Route{.path = std::move(path), .kind = kind, .builder = screen};
}

// A page as the application frames it, over a screen with or without a back arrow of its own.
Route appFramed(std::string path, bool ownArrow) {
  // The flag is captured by value because the builder runs after this function has returned. The
  // route is plain since the builder applies framedPage itself.
  return Route{.path = std::move(path), .kind = PageKind::plain, .builder = [ownArrow](const RouteState& state) {
                 auto* content = screen(state);
                 // The cast relies on screen() returning its vertical Gtk::Box. The glyph joins
                 // after that box was shown, hence the second show_all below.
                 if (ownArrow) static_cast<Gtk::Box*>(content)->pack_start(*Gtk::manage(new IconGlyph("arrow_back", 20)));
                 content->show_all();
                 return framedPage(content);
               }};
}

// A real window: the router's view inside the shortcuts, a tab bar in the shell, events
// made by GDK and delivered through GTK's own dispatch.
class ShortcutsTest : public ::testing::Test {
 protected:
  // Order matters: the router needs the tracker's observers, the container needs both as
  // overrides, and the shortcuts need the history read from the container. Only then is the window
  // shown and the starting stack navigated.
  void SetUp() override {
    auto tracker = std::make_shared<ModalRouteTracker>();
    router::RouterConfig config;
    config.routes = {route("/news/:id"), route("/subscriptions/:id"), appFramed("/settings/advanced", false),
                     appFramed("/update", true)};
    config.observers = {std::make_shared<RouteTrackingObserver>(tracker, true)};
    config.frame = [](Gtk::Widget* inner, const RouteState&) {
      auto* frame = Gtk::manage(new Gtk::Frame());
      frame->set_shadow_type(Gtk::SHADOW_IN);
      frame->set_margin_start(16);
      frame->set_margin_end(16);
      frame->add(*inner);
      frame->show_all();
      return frame;
    };
    router::ShellRoute shell;
    // The order of the roots fixes the branch indices, and the tab names in the shell builder must
    // match it in order and number, as they are looked up by the same index.
    for (const char* root : {"/", "/subs", "/support", "/settings"}) {
      router::ShellBranch branch;
      branch.routes = {route(root, PageKind::plain)};
      branch.observers = {std::make_shared<RouteTrackingObserver>(tracker, false)};
      shell.branches.push_back(std::move(branch));
    }
    shell.builder = [this](router::ShellState& state) -> Gtk::Widget* {
      auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      auto* tabs = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
      const char* names[] = {"Home", "Subscriptions", "Support", "Settings"};
      Gtk::RadioButton::Group group;
      std::vector<Gtk::RadioButton*> buttons;
      for (int i = 0; i < state.branchCount(); ++i) {
        auto* tab = Gtk::manage(new Gtk::RadioButton(group, names[i]));
        // Draws the radio button as an ordinary toggle button while keeping the
        // one-active-at-a-time grouping.
        tab->set_mode(false);
        tab->signal_toggled().connect([&state, tab, i] {
          // A switch fires toggled on the tab being left as well as on the new one; only the newly
          // active tab may change the branch.
          if (tab->get_active()) state.goBranch(i);
        });
        tabs->pack_start(*tab, true, true);
        buttons.push_back(tab);
      }
      buttons[static_cast<std::size_t>(state.currentIndex())]->set_active(true);
      // The button list is copied into the callback because the local vector ends with this
      // builder. Activating a tab here also runs its toggled handler, which asks for the branch
      // just announced.
      tabSelection =
          state.onBranchChanged([buttons](int index) { buttons[static_cast<std::size_t>(index)]->set_active(true); });
      box->pack_start(state.branchContainer(), true, true);
      box->pack_end(*tabs, false, false);
      box->show_all();
      return box;
    };
    config.shell = std::move(shell);
    router = std::make_shared<router::Router>(std::move(config));
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        modalRouteTrackerProvider.overrideWithValue(tracker), routerProvider.overrideWithValue(router)});
    shortcuts = new HistoryShortcuts(container->read(navigationHistoryProvider), router->view());
    // The managed widget belongs to the window's widget tree from here on, so the raw shortcuts
    // pointer is usable only while the window keeps it.
    window.setChild(GTK_WIDGET(Gtk::manage(shortcuts)->gobj()));
    ASSERT_TRUE(window.showAndWait());
    history = container->read(navigationHistoryProvider);
    router->go("/subs");
    settle();
    router->push("/subscriptions/12");
    settle();
    // The entries are "/" at 0, "/subs" at 1 and "/subscriptions/12" at 2, with the last one
    // current; the index checks in the tests count from this.
    ASSERT_EQ(history->entries().size(), 3u);
  }
  // Drops the fixture's own references only: the shortcuts widget holds its own shared pointer to
  // the history until it is destroyed.
  void TearDown() override {
    history.reset();
    router.reset();
    container.reset();
  }

  // Navigation started by a handler is detached, so nothing awaits it; queued continuations run
  // first, then the GTK events they may have caused.
  void settle() {
    async::drainMicrotasks();
    test::pumpPending();
  }

  // Sends a single press or release. A press without its release leaves the key in the shortcuts'
  // held set, so the next press of that key counts as a repeat.
  void sendKey(GdkEventType type, guint keyval, unsigned state) {
    test::deliverKey(window.window(), type, keyval, state);
    settle();
  }

  // The shortcuts' own input window: GTK hands a press there to them, then to the content.
  GdkWindow* shortcutsWindow() {
    // With an invisible event box this is the parent's window, so the box's own input window has
    // to be found among the children by the widget stored as its user data. The list is only
    // peeked at and must not be freed.
    GdkWindow* parent = gtk_widget_get_window(GTK_WIDGET(shortcuts->gobj()));
    for (GList* l = gdk_window_peek_children(parent); l != nullptr; l = l->next) {
      gpointer owner = nullptr;
      gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
      if (owner == shortcuts->gobj()) return GDK_WINDOW(l->data);
    }
    return parent;
  }

  void sendButton(guint button) {
    test::deliverButtonPress(shortcutsWindow(), button, 100, 100);
    settle();
  }

  // The shortcuts forget held keys when the window loses the focus, which a window of another
  // test on a shared display can take at any time.
  test::PrivateDisplay display;
  // Declared after the display, so it is destroyed before the display it is shown on.
  test::TestWindow window{520, 360, "qv-history-demo"};
  std::shared_ptr<router::Router> router;
  std::unique_ptr<state::ProviderContainer> container;
  HistoryShortcuts* shortcuts = nullptr;
  async::Subscription tabSelection;  // the shell's tab bar follows the current branch
  std::shared_ptr<NavigationHistory> history;
};

TEST_F(ShortcutsTest, AltLeftGoesBackOnceAndAltRightForward) {
  EXPECT_EQ(router->location(), "/subscriptions/12");
  sendKey(GDK_KEY_PRESS, GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_EQ(router->location(), "/subs");
  const char* dir = std::getenv("QV_SHOT_DIR");
  const std::string shots = dir ? dir : ::testing::TempDir();
  // The predicate is never true, so this keeps handling events for the full 200 ms and lets the
  // page settle before the picture is taken.
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), shots + "/history_demo_tab.png"));
  // Held down: the repeats do nothing.
  sendKey(GDK_KEY_PRESS, GDK_KEY_Left, GDK_MOD1_MASK);
  // The first press moved the index from 2 to 1. If repeats navigated, these presses would carry
  // on to "/" at index 0.
  sendKey(GDK_KEY_PRESS, GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_EQ(router->location(), "/subs");
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Left, GDK_MOD1_MASK);
  // The release above makes this a fresh press, so it is the extra Control, not the repeat check,
  // that stops it.
  sendKey(GDK_KEY_PRESS, GDK_KEY_Left, GDK_MOD1_MASK | GDK_CONTROL_MASK);
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Left, GDK_MOD1_MASK | GDK_CONTROL_MASK);
  EXPECT_EQ(router->location(), "/subs");
  sendKey(GDK_KEY_PRESS, GDK_KEY_Right, GDK_MOD1_MASK);
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Right, GDK_MOD1_MASK);
  EXPECT_EQ(router->location(), "/subscriptions/12");
  EXPECT_EQ(history->index(), 2);

  test::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), shots + "/history_demo_page.png"));
}

TEST_F(ShortcutsTest, EscapeLeavesAPushedPageOnlyWhenNothingElseWantsIt) {
  ASSERT_EQ(router->location(), "/subscriptions/12");
  // An open dialog takes Escape itself: the page under it stays.
  auto closed = router->showPopup(RouteState{.pageKey = "dialog"}, new Gtk::Label("Sure?"));
  settle();
  sendKey(GDK_KEY_PRESS, GDK_KEY_Escape, 0);
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Escape, 0);
  EXPECT_EQ(router->location(), "/subscriptions/12");
  // The popup's future is still pending, so the shortcuts did not close the dialog either; the
  // explicit pop below is what completes it.
  EXPECT_FALSE(closed.isReady());
  router->pop();
  settle();
  ASSERT_TRUE(closed.isReady());
  // With a modifier it is another shortcut's.
  sendKey(GDK_KEY_PRESS, GDK_KEY_Escape, GDK_CONTROL_MASK);
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Escape, GDK_CONTROL_MASK);
  EXPECT_EQ(router->location(), "/subscriptions/12");
  // Pushed twice, held down: one page per press, repeats do nothing.
  router->push("/news/3");
  settle();
  sendKey(GDK_KEY_PRESS, GDK_KEY_Escape, GDK_MOD2_MASK);  // Num Lock on
  // No release came in between, so this press is marked as repeated and swallowed; otherwise it
  // would also leave "/subscriptions/12".
  sendKey(GDK_KEY_PRESS, GDK_KEY_Escape, GDK_MOD2_MASK);
  EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/subscriptions/12"; }));
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Escape, GDK_MOD2_MASK);
  EXPECT_EQ(router->location(), "/subscriptions/12");
  sendKey(GDK_KEY_PRESS, GDK_KEY_Escape, 0);
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Escape, 0);
  EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/subs"; }));
  // A tab root is left alone, and the history reads the pops as going back.
  sendKey(GDK_KEY_PRESS, GDK_KEY_Escape, 0);
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Escape, 0);
  EXPECT_EQ(router->location(), "/subs");
  // "/news/3" had been entry 3; two pops walked the index from 3 to 1 and kept the later entries,
  // so Alt+Right can still return to index 2.
  EXPECT_EQ(history->index(), 1);
  sendKey(GDK_KEY_PRESS, GDK_KEY_Right, GDK_MOD1_MASK);
  sendKey(GDK_KEY_RELEASE, GDK_KEY_Right, GDK_MOD1_MASK);
  EXPECT_EQ(router->location(), "/subscriptions/12");
}

TEST_F(ShortcutsTest, APushedPageShowsABackArrowThatLeavesIt) {
  // Looks up the frame anew on each call, because every navigation below puts a different page on
  // top and an earlier pointer may no longer be valid.
  const auto frameOnTop = [&]() -> PushedPageFrame* {
    return test::findDescendant<PushedPageFrame>(*router->rootNavigator().pages().back().widget);
  };
  router->push("/settings/advanced");
  settle();
  PushedPageFrame* frame = frameOnTop();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return frame->get_mapped(); }));
  EXPECT_TRUE(frame->showsBackArrow());
  // The click needs a button that has been laid out on screen, so the test waits for the page to
  // be mapped and then for a frame.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(test::clickWidget(frame->backButton()));
  EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/subscriptions/12"; }));

  // A screen with its own back arrow gets no second one.
  router->push("/update");
  settle();
  frame = frameOnTop();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return frame->get_mapped(); }));
  EXPECT_FALSE(frame->showsBackArrow());
  router->pop();
  settle();

  // Reached with nothing under it, the arrow goes home rather than nowhere.
  router->go("/settings/advanced");
  settle();
  frame = frameOnTop();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return frame->get_mapped(); }));
  // Confirms the premise of this case: go() left nothing to pop, so the arrow has to take its
  // fallback to "/".
  ASSERT_FALSE(router->canPop());
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  ASSERT_TRUE(test::clickWidget(frame->backButton()));
  EXPECT_TRUE(test::pumpUntil([&] { return router->location() == "/"; }));
}

TEST_F(ShortcutsTest, MouseBackAndForwardButtons) {
  sendButton(8);
  EXPECT_EQ(router->location(), "/subs");
  // A second press works without a release in between, since mouse presses are not tracked as held
  // the way keys are; the index goes 2, 1, 0.
  sendButton(8);
  EXPECT_EQ(router->location(), "/");
  // Buttons 1 and 3 map to no history bits, so ordinary clicks leave the location at "/".
  sendButton(1);
  sendButton(3);
  EXPECT_EQ(router->location(), "/");
  sendButton(9);
  EXPECT_EQ(router->location(), "/subs");
  sendButton(9);
  EXPECT_EQ(router->location(), "/subscriptions/12");
}

}  // namespace
}  // namespace qv
