// The "Sign in with a link" screen in real windows on the test's own display, as a new user
// meets it: links typed, pasted from the real X clipboard and handed over by another
// application, pulled from the fake service's subscription link over loopback HTTPS and kept
// in a real keyring; the add-link sheet and the leave-guest confirmation clicked through the X
// server; a shot of every view in both languages and palettes.
#include "auth/email/auth_screens_testing.h"
#include "auth/controls/auth_notices.h"
#include "auth/guest/screen/guest_link_screen.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <filesystem>

#include "auth/session/session_controller.h"
#include "features/subscriptions/state/subscription_state.h"
#include "locations/feed/feed_testing.h"
#include "locations/guest/guest_link_check.h"
#include "locations/guest/guest_link_storage.h"
#include "locations/guest/session/guest_session.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "service/api/service_endpoint.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/settings/settings_list.h"
#include "shell/theme/app_theme.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Tests compare this with the whole list of recorded routes, so a second navigation fails them as
// surely as a wrong one.
const std::vector<std::string> kHomeOnly{"/"};
const std::string kRows = "vless://11111111-1111-1111-1111-111111111111@nl.example.com:443?security=tls#Amsterdam\n";

// The newest open dialog or sheet's widget of that name, once it is there.
Gtk::Widget* modalWidget(const std::string& name) {
  // Polls the main loop, since a route opens and maps its content over several turns. A route that
  // is closing or has no content yet counts as not there, and the widget must be mapped because
  // callers click it through the X server. Callers assert on the pointer first, as it is null when
  // nothing was found.
  Gtk::Widget* hit = nullptr;
  test::pumpUntil([&] {
    auto& routes = ModalRoute::openRoutes();
    if (routes.empty() || routes.back()->closing() || !routes.back()->content()) return false;
    hit = test::findNamedWidget(*routes.back()->content(), name);
    return hit != nullptr && hit->get_mapped();
  });
  return hit;
}

// Waits instead of looking once: a closing route can still be in the list after the click that
// closed it.
bool noModalOpen() {
  return test::pumpUntil([] { return ModalRoute::openRoutes().empty(); });
}

// No toast and a toast without state both give "", so a test can assert "no toast" by comparing
// with the empty string.
std::string currentToast() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : std::string();
}

class GuestLinkScreenTest : public ::testing::Test {
 protected:
  // The stored guest links are removed before the container starts; a link left by an earlier test
  // would otherwise be restored and the session would begin in guest mode.
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    KeyringSecureStorage direct;
    async::runUntil(direct.remove(std::string(settings::guestLinks.key)), 20s);
    resetToastsForTests();
    c.start({
        guestSessionPortOverride(),
        locationFeedProvider.overrideWithValue(test::makeTestFeed(service.caFile(), configs.path())),
        guestLinkAllowedHostsProvider.overrideWithValue(std::vector<std::string>{"127.0.0.1"}),
    });
    // state() takes the session's value without waiting, so the session has to be loaded before a
    // test body runs.
    async::runUntil(c->read(sessionProvider.future()), 30s);
  }
  // The screen was built over the container, so its window closes before the container stops.
  void TearDown() override {
    test::closeWindow(window);
    c.stop();
  }
  // The window owns the managed screen. A further show() replaces the window and the previous
  // screen goes with it, so a pointer returned earlier must not be used after that.
  GuestLinkScreen* show(std::optional<std::string> initial = std::nullopt, bool dark = false, bool russian = false) {
    auto* screen = new GuestLinkScreen(*c, nav, std::move(initial));
    window = test::showInAppLook(*Gtk::manage(screen), dark, russian, css);
    EXPECT_TRUE(window);
    return screen;
  }
  void shoot(const std::string& name) { test::shootWindow(*window, "auth-guest", name, 300ms); }
  // Key events arrive through the X server after typeText was asked for them, hence the wait for
  // the exact text. A failed ASSERT here ends this helper only, and the calling test carries on.
  void typeLink(GuestLinkScreen& screen, const std::string& text) {
    screen.linkField().entry().set_text("");
    ASSERT_TRUE(test::clickWidget(screen.linkField().entry()));
    ASSERT_TRUE(test::typeText(screen.linkField().entry(), text));
    ASSERT_TRUE(test::pumpUntil([&] { return screen.linkText() == text; }));
  }
  // Waits until the screen's work is over (busy off again).
  bool settled(GuestLinkScreen& screen) {
    // lastWork() is empty until something was started, so it is tested before isReady(). A
    // finished earlier run also satisfies this; for a later run on the same screen, wait first for
    // another sign of it, as the paste test does with the field's text.
    return test::pumpUntil([&] { return screen.lastWork() && screen.lastWork()->isReady() && !screen.busy(); }, 30s);
  }
  AuthState state() { return c->read(sessionProvider).value(); }
  // Reads the keyring through a storage of its own, so the answer is what was really written and
  // not what the session holds in memory.
  std::optional<std::string> stored() {
    KeyringSecureStorage direct;
    return async::runUntil(direct.read(std::string(settings::guestLinks.key)), 20s);
  }
  std::optional<GuestLinkStore> storedLinks() {
    const auto text = stored();
    if (!text) return std::nullopt;
    return GuestLinkStore::fromJson(nlohmann::ordered_json::parse(*text));
  }

  // Members are built in this order and destroyed in reverse, and the order matters: the container
  // takes the service's address, the data folder is the container's, and the window, declared
  // last, goes before everything it draws on or reads from.
  test::PrivateDisplay display{"1280x1024x24"};
  files::TempDir configs{"qv-guest-ui-configs-"};
  test::FakeService service;
  test::AppContainer c{"qv-guest-ui-", {.service = &service, .keyring = true}};
  test::ScopedEnv home{"XDG_DATA_HOME", c.folder().string()};
  test::RecordedNavigation nav;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<test::TestWindow> window;
};

TEST_F(GuestLinkScreenTest, APastedLinkFromTheServiceEntersGuestModeWithoutAToast) {
  const std::string link = service.serveSubscriptionLink("ann", kRows, "Home");
  auto* screen = show();
  ASSERT_NE(screen->haveAccountLink(), nullptr) << "offered while the device is not in guest mode";
  shoot("guest-link-en-light");
  // Two spaces in front and one behind: typeLink waits until the field holds them, so the trimming
  // asserted below happens on submit and not while typing.
  typeLink(*screen, "  " + link + " ");
  ASSERT_TRUE(test::clickWidget(screen->continueButton()));
  ASSERT_TRUE(settled(*screen));
  EXPECT_EQ(screen->errorText(), std::nullopt);

  const AuthState now = state();
  const auto* guest = now.as<GuestAuthState>();
  ASSERT_NE(guest, nullptr);
  ASSERT_EQ(guest->links.sessions.size(), 1u);
  // Guest subscriptions have negative ids that count down: the first link gets -1 and a second one
  // -2, as the guest-mode test checks.
  EXPECT_EQ(guest->links.sessions[0].id, -1);
  EXPECT_EQ(guest->links.sessions[0].link, link) << "trimmed";
  EXPECT_EQ(guest->links.sessions[0].title, "Home");
  const auto kept = storedLinks();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, guest->links) << "the keyring holds what the session shows";
  EXPECT_EQ(nav.went, kHomeOnly) << "a first link goes home";
  EXPECT_EQ(currentToast(), "") << "a pasted link gets no toast";
  EXPECT_EQ(c->read(activeSubscriptionChoiceProvider).subscriptionId, std::nullopt)
      << "nor does it change the active subscription";
  // The link is served at /sub/ann and pulled from /sub/ann/json; a count of one shows that
  // checking and storing share a single fetch.
  EXPECT_EQ(service.countOf("/sub/ann/json"), 1u);
}

TEST_F(GuestLinkScreenTest, RejectedLinksShowTheirTextsUnderTheFieldAndStoreNothing) {
  // The two ways a pull can fail: an answer of 404 shows the rejected text, a connection dropped
  // without an answer the unreachable one.
  service.on("GET", "/sub/gone/json", test::Reply::text(404, "not found"));
  service.on("GET", "/sub/cut/json", test::Reply::dropConnection());
  struct Case {
    std::string typed;
    std::string text;
    // Whether the link gets as far as the network. The first three cases fail the local check, and
    // only the last two may reach the service.
    bool fetched;
  };
  const AppL& en = *appLEn();
  const std::vector<Case> cases = {
      {"", std::string(guestLinkRejectionText(en, GuestLinkRejection::empty)), false},
      {"http://127.0.0.1/sub/x", std::string(guestLinkRejectionText(en, GuestLinkRejection::insecure)), false},
      {"https://elsewhere.example/sub/x", std::string(guestLinkRejectionText(en, GuestLinkRejection::foreignHost)), false},
      {service.url("/sub/gone"), std::string(guestEntryErrorText(en, GuestEntryError::rejected)), true},
      {service.url("/sub/cut"), std::string(guestEntryErrorText(en, GuestEntryError::unreachable)), true},
  };
  auto* screen = show();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    // Requests add up over the cases, so each one compares with the count taken just before its
    // own click.
    const auto before = service.requests().size();
    if (k.typed.empty()) {
      screen->linkField().entry().set_text("");
    } else {
      typeLink(*screen, k.typed);
    }
    ASSERT_TRUE(test::clickWidget(screen->continueButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText() == k.text && !screen->busy(); }, 30s))
        << screen->errorText().value_or("<none>");
    EXPECT_EQ(screen->linkField().errorText(), k.text) << "shown under the field";
    EXPECT_EQ(service.requests().size() > before, k.fetched);
    EXPECT_TRUE(state().is<SignedOutAuthState>());
    EXPECT_EQ(stored(), std::nullopt);
  }
  EXPECT_TRUE(nav.went.empty()) << "the screen never leaves on failure";
  shoot("guest-link-error-en-light");

  // Typing clears the error.
  ASSERT_TRUE(test::clickWidget(screen->linkField().entry()));
  ASSERT_TRUE(test::typeText(screen->linkField().entry(), "x"));
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->errorText().has_value(); }));
  EXPECT_EQ(screen->linkField().errorText(), std::nullopt);
}

TEST_F(GuestLinkScreenTest, PasteSubmitsTheClipboardsLinkAtOnceAndAnEmptyClipboardDoesNothing) {
  const std::string link = service.serveSubscriptionLink("paste", kRows);
  auto* screen = show();
  // Three spaces are text to the clipboard but empty once trimmed, so this covers the blank case
  // and not just a missing selection.
  ASSERT_TRUE(test::seedXClipboard(display.name(), "   "));
  ASSERT_TRUE(test::clickWidget(screen->pasteButton()));
  test::pumpUntil([] { return false; }, 500ms);  // nothing to wait for: nothing may happen
  EXPECT_EQ(screen->linkText(), "");
  EXPECT_FALSE(screen->busy());
  EXPECT_EQ(service.countOf("/sub/paste/json"), 0u);

  // The line breaks around the link must be gone by the time it is in the field: the wait below
  // compares with the bare link.
  ASSERT_TRUE(test::seedXClipboard(display.name(), "\n" + link + "\n"));
  ASSERT_TRUE(test::clickWidget(screen->pasteButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->linkText() == link; }));
  ASSERT_TRUE(settled(*screen));
  EXPECT_TRUE(state().is<GuestAuthState>());
  EXPECT_EQ(service.countOf("/sub/paste/json"), 1u);
}

TEST_F(GuestLinkScreenTest, ASecondSubmitWhileTheFirstRunsIsIgnored) {
  const std::string link = service.url("/sub/slow");
  // The reply never comes, which holds the screen busy for the rest of the test and leaves no race
  // with a finishing pull.
  service.script("GET", "/sub/slow/json", {test::Reply::never()});
  auto* screen = show();
  typeLink(*screen, link);
  ASSERT_TRUE(test::clickWidget(screen->continueButton()));
  // Waiting for the request to arrive as well as for busy fixes the count at one, so any later
  // rise can only come from the second attempts.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->busy() && service.countOf("/sub/slow/json") == 1; }, 20s));
  EXPECT_FALSE(screen->continueButton().hasAction()) << "disabled while busy";
  EXPECT_FALSE(screen->pasteButton().hasAction());
  EXPECT_FALSE(screen->linkField().enabled());
  // Called directly, past the disabled controls, to show that submit() and pasteFromClipboard()
  // themselves do nothing while busy.
  screen->submit();
  // A different link, so a paste that slipped through would show twice: in the field's text and in
  // the count for /sub/other/json.
  ASSERT_TRUE(test::seedXClipboard(display.name(), service.url("/sub/other")));
  screen->pasteFromClipboard();
  test::pumpUntil([] { return false; }, 500ms);
  EXPECT_EQ(service.countOf("/sub/slow/json"), 1u);
  EXPECT_EQ(service.countOf("/sub/other/json"), 0u);
  EXPECT_EQ(screen->linkText(), link);
}

TEST_F(GuestLinkScreenTest, InGuestModeTheAccountLinkIsGoneAndAnAddedLinkClosesTheScreen) {
  const std::string first = service.serveSubscriptionLink("one", kRows, "One");
  const std::string second = service.serveSubscriptionLink("two", kRows, "Two");
  // Guest mode is entered through the controller before the screen is built, so the screen starts
  // without the account link. An empty result means the link was added.
  ASSERT_EQ(async::runUntil(c->read(sessionProvider.notifier())->addGuestLink(first), 30s), std::nullopt);
  // With somewhere to pop to, success closes the screen; the first test leaves this unset and is
  // sent home instead.
  nav.poppable = true;
  auto* screen = show(std::nullopt, true, true);
  EXPECT_EQ(screen->haveAccountLink(), nullptr);
  shoot("guest-link-guest-ru-dark");
  typeLink(*screen, first);
  ASSERT_TRUE(test::clickWidget(screen->continueButton()));
  ASSERT_TRUE(settled(*screen));
  // The first link is already stored, so adding it again is a duplicate. The text is the Russian
  // one because the window was opened in Russian.
  EXPECT_EQ(screen->errorText(), std::string(guestEntryErrorText(*appLRu(), GuestEntryError::duplicate)));

  typeLink(*screen, second);
  ASSERT_TRUE(test::pressKeys(screen->linkField().entry(), "Return")) << "the keyboard's go action submits";
  // settled() would be satisfied by the finished duplicate attempt, so the wait is for the pop
  // itself.
  ASSERT_TRUE(test::pumpUntil([&] { return nav.pops == 1; }, 30s));
  const AuthState now = state();
  const auto* guest = now.as<GuestAuthState>();
  ASSERT_NE(guest, nullptr);
  ASSERT_EQ(guest->links.sessions.size(), 2u);
  EXPECT_EQ(guest->links.sessions[1].id, -2);
  EXPECT_EQ(nav.pops, 1) << "back to where the user came from";
  EXPECT_TRUE(nav.went.empty());
}

TEST_F(GuestLinkScreenTest, AnIncomingLinkAsksWithTheSheetAndCancelAddsNothing) {
  const std::string link = service.serveSubscriptionLink("in", kRows);
  auto* screen = show(link);
  EXPECT_EQ(screen->linkText(), link) << "prefilled";
  auto* cancel = modalWidget("qv-add-link-cancel");
  ASSERT_NE(cancel, nullptr) << "the sheet opens after the first frame";
  // The chip holds the link's host, marked as a web host, not as a mail address.
  auto* chip = test::findDescendant<AuthEmailChip>(*ModalRoute::openRoutes().back()->content());
  ASSERT_NE(chip, nullptr);
  const std::string host = chip->addressLabel().plainText();
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find('/'), std::string::npos) << host;
  EXPECT_NE(link.find("://" + host), std::string::npos) << host;
  EXPECT_EQ(chip->icon().plainText(), "public");
  shoot("add-link-sheet-en-light");
  ASSERT_TRUE(test::clickWidget(*cancel));
  ASSERT_TRUE(noModalOpen());
  // Going home follows the sheet's answer in a later turn of the main loop, so it is awaited
  // separately from the sheet's closing.
  ASSERT_TRUE(test::pumpUntil([&] { return !nav.went.empty(); }));
  EXPECT_EQ(nav.went, kHomeOnly);
  // The question comes before the pull: a declined link costs no request.
  EXPECT_EQ(service.countOf("/sub/in/json"), 0u);
  EXPECT_TRUE(state().is<SignedOutAuthState>());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(GuestLinkScreenTest, AnIncomingLinkAddedFromTheSheetBecomesTheActiveSubscriptionWithAToast) {
  const std::string link = service.serveSubscriptionLink("in", kRows);
  auto* screen = show(link, true, true);
  auto* add = modalWidget("qv-add-link-add");
  ASSERT_NE(add, nullptr);
  shoot("add-link-sheet-ru-dark");
  ASSERT_TRUE(test::clickWidget(*add));
  ASSERT_TRUE(test::pumpUntil([&] { return !nav.went.empty(); }, 30s));
  EXPECT_EQ(nav.went, kHomeOnly);
  EXPECT_TRUE(state().is<GuestAuthState>());
  // -1 is the id of the link just added. A pasted link leaves this choice empty; only one accepted
  // in the sheet is made active.
  EXPECT_EQ(c->read(activeSubscriptionChoiceProvider).subscriptionId, -1);
  EXPECT_EQ(currentToast(), "Подписка добавлена");
  EXPECT_EQ(screen->errorText(), std::nullopt);
  shoot("added-toast-ru-dark");
}

TEST_F(GuestLinkScreenTest, AnIncomingLinkThatFailsTheCheckShowsItsRejectionWithoutTheSheet) {
  // Plain http fails the same check a typed link goes through, and that check runs before the
  // sheet would open.
  auto* screen = show("http://127.0.0.1/sub/plain");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value(); }));
  EXPECT_EQ(screen->errorText(), std::string(guestLinkRejectionText(*appLEn(), GuestLinkRejection::insecure)));
  EXPECT_TRUE(ModalRoute::openRoutes().empty());
}

// Incoming links that are not text: one that decoded to a NUL (the field would show it cut at
// the NUL, a link that passes the check) and one whose bytes were no UTF-8 on their way here.
// Each shows why it is refused; nothing is fetched or added.
TEST_F(GuestLinkScreenTest, AnIncomingLinkThatIsNotTextIsRefusedAsAWhole) {
  const std::string served = service.serveSubscriptionLink("cut", kRows);
  const std::string malformed(guestLinkRejectionText(*appLEn(), GuestLinkRejection::malformed));
  // The length 14 covers the 13 characters from the NUL to the x plus the literal's own
  // terminator. Without it std::string would stop at the leading NUL and append nothing, leaving a
  // valid link. The second link ends in U+FFFD, the character that stands in for undecodable
  // bytes.
  for (const std::string& link : {served + std::string("\0@127.0.0.2/x", 14), served + "\uFFFD"}) {
    // Traces the size, as the link itself may hold NULs.
    SCOPED_TRACE(link.size());
    auto* screen = show(link);
    ASSERT_TRUE(test::pumpUntil([&] { return screen->errorText().has_value(); }));
    EXPECT_EQ(screen->errorText(), malformed);
    EXPECT_TRUE(ModalRoute::openRoutes().empty()) << "no sheet for a refused link";
    EXPECT_TRUE(text::isValidUtf8(screen->linkText()));
    // The refusal comes before any work is started, so there is no future to wait for and the
    // error text is the signal.
    EXPECT_FALSE(screen->lastWork().has_value()) << "an add was started";
    EXPECT_EQ(service.countOf("/sub/cut/json"), 0u);
    EXPECT_TRUE(state().is<SignedOutAuthState>());
    EXPECT_EQ(stored(), std::nullopt);
    // Closes this screen before the next link gets a new one.
    window.reset();
  }
}

TEST_F(GuestLinkScreenTest, LeavingGuestModeAsksThenRemovesTheLinkAndSignsOut) {
  const std::string link = service.serveSubscriptionLink("leave", kRows);
  ASSERT_EQ(async::runUntil(c->read(sessionProvider.notifier())->addGuestLink(link), 30s), std::nullopt);
  ASSERT_TRUE(stored().has_value());
  // The English round has to come first: it declines, so guest mode is still on for the Russian
  // round, which confirms and ends it.
  for (const bool russian : {false, true}) {
    auto* screen = show(std::nullopt, russian, russian);
    // The future stays pending while the dialog is open; the test keeps it and pumps the main loop
    // until the click resolves it.
    auto asking = confirmLeaveGuestMode(*screen, *c);
    auto* cancel = modalWidget("qv-confirm-cancel");
    ASSERT_NE(cancel, nullptr);
    shoot(russian ? "leave-guest-ru-dark" : "leave-guest-en-light");
    if (!russian) {
      ASSERT_TRUE(test::clickWidget(*cancel));
      ASSERT_TRUE(test::pumpUntil([&] { return asking.isReady(); }));
      EXPECT_FALSE(asking.value());
      EXPECT_TRUE(state().is<GuestAuthState>()) << "declined: nothing changes";
      continue;
    }
    auto* confirm = modalWidget("qv-confirm-accept");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(test::clickWidget(*confirm));
    ASSERT_TRUE(test::pumpUntil([&] { return asking.isReady(); }, 30s));
    EXPECT_TRUE(asking.value());
  }
  EXPECT_TRUE(state().is<SignedOutAuthState>());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(GuestLinkScreenTest, TheScreenInBothLanguagesAndPalettes) {
  for (const test::Look& look : test::kEveryLook) {
    auto* screen = show(std::nullopt, look.dark, look.russian);
    // The label is checked before the shot, so a picture is not filed under a language the screen
    // did not take.
    EXPECT_EQ(screen->continueButton().labelText(), look.russian ? "Продолжить" : "Continue");
    shoot(fmt::format("guest-link-{}", look.name));
  }
}

}  // namespace
}  // namespace qv
