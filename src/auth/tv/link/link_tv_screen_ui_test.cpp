// Linking a TV as a signed-in user meets it, in real windows on the test's own display: the
// code typed with real key presses, the approval sheet answered by the fake service's pairing
// endpoints over loopback HTTPS with the session's token from a real keyring, buttons clicked
// through the X server, the request's age on the virtual clock, and a shot of every view in
// both languages and palettes.
#include "auth/email/auth_screens_testing.h"
#include "auth/tv/link/link_tv_screen.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <unistd.h>

#include <filesystem>

#include "auth/controls/auth_buttons.h"
#include "auth/session/session_controller.h"
#include "auth/tv/link/link_tv_approve_sheet.h"
#include "features/subscriptions/home/subscription_choice_tile.h"
#include "features/subscriptions/state/subscription_state.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "service/api/service_endpoint.h"
#include "service/models/common/api_time.h"
#include "service/tokens/token_store.h"
#include "service/secure_storage/secure_storage.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "shell/theme/app_theme.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/fake_service/fake_device_pairing.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "support/widget_lookup.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeDevicePairing;

// Stands in for the service's list: SetUp makes subscriptionsOrEmptyProvider watch it, so
// setSubscriptions() reaches the widgets as an ordinary list change.
const auto testSubscriptions = state::stateProvider([](state::Ref&) { return std::vector<Subscription>(); });

// Without a type the subscription can be linked; the tests use "traffic_based" for one that can't.
Subscription sub(std::int64_t id, std::string note, std::optional<std::string> type = std::nullopt) {
  Subscription s;
  s.id = id;
  s.isActive = true;
  s.key = fmt::format("https://127.0.0.1/sub/{}", id);
  s.note = std::move(note);
  s.tariffType = std::move(type);
  return s;
}

// Depth first, and only a mapped widget counts, so a view that is built but not shown is not
// found. An unmapped match doesn't end the search; its children are still looked at.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name && root.get_mapped()) return &root;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : box->get_children())
      if (auto* hit = findNamed(*child, name)) return hit;
  return nullptr;
}

// Looks only at the topmost route and skips one that is closing, so a sheet on its way out isn't
// taken for the one just opened.
LinkTvApproveSheet* openSheet() {
  LinkTvApproveSheet* hit = nullptr;
  test::pumpUntil([&] {
    auto& routes = ModalRoute::openRoutes();
    if (routes.empty() || routes.back()->closing() || !routes.back()->content()) return false;
    hit = test::findDescendant<LinkTvApproveSheet>(*routes.back()->content());
    return hit != nullptr && hit->get_mapped();
  }, 20s);
  return hit;
}

// A closing route still counts as open, so this waits until it has left the list.
bool noModalOpen() {
  return test::pumpUntil([] { return ModalRoute::openRoutes().empty(); }, 20s);
}

// Gives an empty string when no toast is up, so a waiting comparison simply stays false.
std::string currentToast() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : std::string();
}

// Takes null as well, since the cast of a null pointer is null. The result of findNamed() can
// therefore be passed straight in, and a missing label reads as "".
std::string labelText(Gtk::Widget* widget) {
  auto* label = dynamic_cast<PaletteLabel*>(widget);
  return label ? label->plainText() : std::string();
}

class LinkTvScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The session's expiry lies 3600 seconds ahead of the real time.
    const auto pair = service.startSession(now.count() + 3600);
    // The tokens are written to the keyring before the container starts, so the app finds a
    // session already stored there.
    TokenStore direct(std::make_shared<KeyringSecureStorage>(), nullptr);
    async::runUntil(direct.saveTokens({pair.access, pair.refresh}), 20s);
    // Clears toasts left by an earlier test, which could otherwise satisfy a wait on
    // currentToast().
    resetToastsForTests();
    c.start({
        subscriptionsOrEmptyProvider.overrideWith([](state::Ref& ref) { return ref.watch(testSubscriptions); }),
    });
    // Two that can be linked and one that can't: the picker is expected to show two tiles for this
    // list.
    setSubscriptions({sub(2, "Home"), sub(3, "Office"), sub(4, "Metered", "traffic_based")});
    nav.poppable = true;  // the screen is always opened over another
  }
  void TearDown() override {
    // The window goes first, because its widgets hold subscriptions and pointers into the
    // container that stop() ends.
    test::closeWindow(window);
    c.stop();
  }
  // Needs a started container, as it writes through the container's provider.
  void setSubscriptions(std::vector<Subscription> list) { c->read(testSubscriptions.notifier())->setState(std::move(list)); }
  // Builds what the screens expect above them: the stylesheet, the palette and language scopes on
  // the root, and an overlay host around the content. The content is handed over with manage, so
  // callers create it with plain new and don't delete it.
  void mount(Gtk::Widget* content, bool dark = false, bool russian = false) {
    const AppTheme& theme = dark ? darkTheme() : lightTheme();
    css = Gtk::CssProvider::create();
    css->load_from_data(paletteCss(theme.palette) + themeCss(theme));
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    window = std::make_unique<test::TestWindow>(480, 900);
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // Both scopes are set before the content is added, so it finds its colours and texts from the
    // start.
    setPaletteScope(*root, theme.palette);
    setAppLScope(*root, russian ? appLRu() : appLEn());
    host = Gtk::manage(new OverlayHost());
    host->setView(*Gtk::manage(content));
    root->pack_start(*host, Gtk::PACK_EXPAND_WIDGET);
    window->setChild(GTK_WIDGET(root->gobj()));
    ASSERT_TRUE(window->showAndWait());
  }
  LinkTvToSubscriptionScreen* showScreen(std::optional<std::int64_t> id, bool dark = false, bool russian = false) {
    auto* screen = new LinkTvToSubscriptionScreen(*c, nav, id);
    mount(screen, dark, russian);
    // EXPECT rather than ASSERT, since a gtest ASSERT can't be used in a function that returns a
    // value.
    EXPECT_TRUE(test::pumpUntil([&] { return screen->codeEntry() && screen->codeEntry()->get_mapped(); }));
    return screen;
  }
  // The sheet opened on its own over a bare page.
  LinkTvApproveSheet* showSheet(const std::string& code, std::optional<std::int64_t> id, bool dark = false,
                                bool russian = false) {
    auto* page = new Gtk::Box();
    mount(page, dark, russian);
    // The future is kept so that a test can read what the sheet closed with; no screen is there to
    // consume it.
    sheetResult = showLinkTvApproveSheet(*page, *c, code, id);
    return openSheet();
  }
  // Only says that the fetch has ended. The phase may be pending or failed, and the caller checks
  // which.
  bool settled(LinkTvApproveSheet& sheet) {
    return test::pumpUntil([&] { return sheet.phase() != LinkTvApproveSheet::Phase::fetching; }, 20s);
  }
  void shoot(const std::string& name) {
    // The condition is never true, so this simply runs the loop for 400 ms and lets transitions
    // finish before the shot.
    test::pumpUntil([] { return false; }, 400ms);
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
    // Written aside and moved into place: another run of this test may be writing the same shot.
    const std::string path = fmt::format("{}/{}.png", test::shotsDirectory("auth-tv-link"), name);
    // The process id keeps two runs from writing the same temporary file.
    const std::string aside = fmt::format("{}.{}.part", path, ::getpid());
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), aside)) << aside;
    // A nearly blank picture compresses to very little, so the size is a rough check that
    // something was drawn.
    EXPECT_GT(std::filesystem::file_size(aside), 10000u);
    std::filesystem::rename(aside, path);
  }
  // Once the widget the getter gives (after any redraw of the sheet) stands still on screen.
  template <class Get>
  bool clickReady(Get get) {
    // The getter is called anew each time because a redraw replaces the sheet's widgets, and a
    // pointer kept from before could dangle. A width of 1 is what GTK reports before the first
    // real allocation, and a route still animating would move the target away from the click.
    const bool ready = test::pumpUntil([&] {
      auto* widget = get();
      auto& routes = ModalRoute::openRoutes();
      return widget && widget->get_mapped() && widget->get_allocated_width() > 1 &&
             (routes.empty() || !routes.back()->animation().isAnimating());
    });
    // Asked for once more after the frame, as the widget may have been replaced or removed while
    // waiting.
    return ready && test::waitForFrame(GTK_WIDGET(window->window())) && get() && click(*get());
  }
  // A click at the widget's centre, a few pixels aside when the pointer is there already: a
  // pointer that does not move never reports the move the input tool waits for.
  bool click(Gtk::Widget& widget) {
    const auto at = test::screenPointOf(widget.gobj(), widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
    if (!at) return false;
    // Two clicks on a widget centred at 240 land at 240 and then 243. The third compares 240 with
    // the stored 243 and goes back to 240, so the pointer moves every time.
    const int aside = lastClick && lastClick->x == at->x && lastClick->y == at->y ? 3 : 0;
    lastClick = test::ScreenPoint{at->x + aside, at->y};
    return test::clickWidgetAt(widget, widget.get_allocated_width() / 2 + aside, widget.get_allocated_height() / 2);
  }
  // Clicks the field and waits for the focus before typing, so that no key press goes elsewhere.
  void typeCode(LinkTvToSubscriptionScreen& screen, const std::string& keys) {
    auto& entry = screen.codeEntry()->codeInput().entry();
    ASSERT_TRUE(click(screen.codeEntry()->codeInput()));
    ASSERT_TRUE(test::pumpUntil([&] { return entry.has_focus(); }));
    ASSERT_TRUE(test::typeText(entry, keys));
  }

  // The order of these members matters. They are built from the top, so the display exists before
  // any widget and the service before the pairing endpoints and the container that refer to it;
  // they are destroyed in reverse, the window before the container.
  test::PrivateDisplay display;
  test::FakeService service;
  FakeDevicePairing pairing{service};
  test::AppContainer c{"qv-link-tv-", {.service = &service, .keyring = true}};
  test::RecordedNavigation nav;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<test::TestWindow> window;
  OverlayHost* host = nullptr;
  std::optional<async::Future<std::optional<bool>>> sheetResult;
  std::optional<test::ScreenPoint> lastClick;
};

TEST_F(LinkTvScreenTest, TypedCodeOpensTheSheetAndLinkingClosesTheScreen) {
  // Time stands still unless the test advances it, which makes the exact age texts below
  // predictable.
  async::TestClock clock(std::chrono::system_clock::now());
  pairing.addRequest("ABCDEFGH", "Living room TV", writeApiTime(std::chrono::time_point_cast<std::chrono::microseconds>(clock.now() - 1s)));
  auto* screen = showScreen(2);
  EXPECT_EQ(screen->stripTitle(), "Home");
  // The dash and the space are dropped and the letters raised to capitals, leaving the seven
  // characters "ABCDEFG".
  typeCode(*screen, "ab-cd efg");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->codeEntry()->codeText() == "ABCDEFG"; }));
  EXPECT_FALSE(screen->codeEntry()->continueButton().hasAction()) << "seven characters";
  EXPECT_TRUE(ModalRoute::openRoutes().empty());

  ASSERT_TRUE(test::typeText(screen->codeEntry()->codeInput().entry(), "h"));
  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr) << "the eighth character submits";
  // The field stays locked for as long as the sheet is open.
  EXPECT_TRUE(screen->codeEntry()->busy());
  ASSERT_TRUE(settled(*sheet));
  ASSERT_EQ(sheet->phase(), LinkTvApproveSheet::Phase::pending);
  // Subscription 2 was given and can be linked, so the sheet shows its card and no picker.
  ASSERT_TRUE(test::pumpUntil([&] { return findNamed(*sheet, "LinkTvSubscriptionCard") != nullptr; }));
  EXPECT_EQ(labelText(findNamed(*sheet, "LinkTvDeviceName")), "Living room TV");
  ASSERT_NE(sheet->ageLine(), nullptr);
  EXPECT_EQ(sheet->ageLine()->plainText(), "Requested 1 second ago");
  EXPECT_EQ(findNamed(*sheet, "LinkTvSubscriptionPicker"), nullptr);
  // The request was made 1 s before the clock's start, so one more second makes the age 2 and also
  // switches to the plural.
  clock.advance(1s);
  EXPECT_EQ(sheet->ageLine()->plainText(), "Requested 2 seconds ago") << "the ticker redraws every second";
  shoot("sheet-given-light-en");

  ASSERT_TRUE(clickReady([&] { return sheet->linkButton(); }));
  ASSERT_TRUE(noModalOpen());
  EXPECT_TRUE(test::pumpUntil([&] { return currentToast() == "TV linked"; }));
  EXPECT_TRUE(test::pumpUntil([&] { return nav.pops == 1; })) << "the screen closes";
  const auto approvals = pairing.approvals();
  ASSERT_EQ(approvals.size(), 1u);
  // Compares the whole body, so an extra or missing field fails as well.
  EXPECT_EQ(approvals[0], nlohmann::json({{"user_code", "ABCDEFGH"}, {"action", "approve"}, {"subscription_id", 2}}));
  EXPECT_EQ(service.requestsTo(FakeDevicePairing::kApprovePath).front().params.at("user_code"), "ABCDEFGH");
}

TEST_F(LinkTvScreenTest, CancelKeepsTheCodeAndAnotherIdShowsNoStrip) {
  // Neither a device name nor a time is given, to see that both lines are left out instead of
  // shown empty.
  pairing.addRequest("K7K7K7K7", std::nullopt, std::nullopt);
  auto* screen = showScreen(0);
  EXPECT_EQ(screen->stripTitle(), std::nullopt) << "id 0 names no subscription";
  shoot("screen-no-strip-light-en");
  typeCode(*screen, "k7k7k7k7");
  auto* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(settled(*sheet));
  EXPECT_EQ(findNamed(*sheet, "LinkTvDeviceName"), nullptr) << "no name, no note";
  EXPECT_EQ(sheet->ageLine(), nullptr) << "no time, no line";
  ASSERT_TRUE(clickReady([&] { return sheet->cancelButton(); }));
  ASSERT_TRUE(noModalOpen());
  // The field is unlocked by the screen's coroutine, which resumes after the sheet's result
  // arrives, so this has to be waited for.
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->codeEntry()->busy(); }));
  EXPECT_EQ(screen->codeEntry()->codeText(), "K7K7K7K7");
  EXPECT_TRUE(screen->codeEntry()->continueButton().hasAction());
  EXPECT_FALSE(screen->paused());
  EXPECT_EQ(nav.pops, 0);
  EXPECT_TRUE(pairing.approvals().empty());
  // "Continue" opens it again.
  ASSERT_TRUE(clickReady([&] { return &screen->codeEntry()->continueButton(); }));
  ASSERT_NE(openSheet(), nullptr);
}

TEST_F(LinkTvScreenTest, LookupProblems) {
  // Each case gives the replies for the lookup, the text expected for them and whether "Retry" is
  // offered. Only the lost connection offers it.
  struct Case {
    std::vector<test::Reply> replies;
    std::string text;
    bool retry;
  };
  const std::vector<Case> cases{
      {{FakeDevicePairing::refusal(404)}, "The code has expired. Refresh it on the TV and scan again.", false},
      {{test::Reply::json(200, R"({"device_name":"TV","requested_at":null,"status":"approved"})")},
       "This code has already been used. Show a new one on the TV.", false},
      {{FakeDevicePairing::refusal(400)}, "Invalid or expired code", false},
      {{test::Reply::json(503, R"({"detail":"down"})")}, "Couldn't link the device", false},
      // More cut connections than the transport's own repeats take; cleared before "Retry".
      {std::vector<test::Reply>(6, test::Reply::dropConnection()), "No connection. Check your internet and try again.",
       true},
  };
  for (const auto& k : cases) {
    pairing.addRequest("ABCDEFGH", "TV", std::nullopt);
    // The scripted replies are used for the lookup instead of the request added above.
    pairing.scriptLookups(k.replies);
    auto* sheet = showSheet("ABCDEFGH", std::nullopt);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(settled(*sheet));
    ASSERT_TRUE(test::pumpUntil([&] { return findNamed(*sheet, "LinkTvProblem") != nullptr; }));
    EXPECT_EQ(labelText(findNamed(*sheet, "LinkTvProblem")), k.text);
    EXPECT_EQ(labelText(findNamed(*sheet, "LinkTvApproveTitle")), "Couldn't link the device");
    EXPECT_EQ(sheet->linkButton(), nullptr);
    EXPECT_EQ(sheet->retryButton() != nullptr, k.retry) << k.text;
    if (k.retry) {
      shoot("sheet-no-connection-light-en");
      // With the script cleared the lookup finds the added request, so "Retry" can lead to the
      // pending view.
      pairing.scriptLookups({});
      ASSERT_TRUE(clickReady([&] { return sheet->retryButton(); }));
      ASSERT_TRUE(test::pumpUntil([&] { return sheet->linkButton() != nullptr; }, 20s)) << "fetched again";
      EXPECT_EQ(sheet->phase(), LinkTvApproveSheet::Phase::pending);
    }
    ASSERT_TRUE(clickReady([&] { return sheet->cancelButton(); }));
    ASSERT_TRUE(noModalOpen());
    // Cancel gives false, which is distinct from the empty result of a dismissed sheet.
    EXPECT_EQ(async::runUntil(*sheetResult, 5s), std::optional<bool>(false));
    // Each case mounts its own window, so the old one is destroyed and its pending events handled
    // first.
    window.reset();
    test::pumpPending();
  }
}

TEST_F(LinkTvScreenTest, ApprovalProblemsKeepThePendingView) {
  struct Case {
    test::Reply reply;
    std::string text;
  };
  // The two 409 replies differ only in the "contended" detail, yet must give different texts: a
  // general failure in one case, a used code in the other.
  const std::vector<Case> cases{
      {FakeDevicePairing::refusal(409, "contended"), "Couldn't link the device"},
      {FakeDevicePairing::refusal(409), "This code has already been used. Show a new one on the TV."},
      {FakeDevicePairing::refusal(400), "Invalid or expired code"},
  };
  pairing.addRequest("ABCDEFGH", "TV", std::nullopt);
  std::vector<test::Reply> replies;
  for (const auto& k : cases) replies.push_back(k.reply);
  // The replies are used up in order, one per click. After the third the fake service answers by
  // itself and approves, which makes four approvals in all.
  pairing.scriptApprovals(replies);
  auto* sheet = showSheet("ABCDEFGH", 3);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(settled(*sheet));
  std::size_t sent = 0;
  for (const auto& k : cases) {
    // After a failed attempt the button returns with its action, so each case is a further click
    // on the same sheet.
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->linkButton() && sheet->linkButton()->hasAction(); }));
    ASSERT_TRUE(clickReady([&] { return sheet->linkButton(); }));
    ++sent;
    // Waiting for the count to reach sent keeps the error left by the previous case from being
    // taken for the new one.
    ASSERT_TRUE(test::pumpUntil([&] { return pairing.approvals().size() == sent && !sheet->busy() && sheet->approveError(); }, 20s));
    EXPECT_EQ(*sheet->approveError(), k.text);
    ASSERT_TRUE(test::pumpUntil([&] { return labelText(findNamed(*sheet, "LinkTvApproveError")) == k.text; }));
    EXPECT_EQ(sheet->phase(), LinkTvApproveSheet::Phase::pending);
  }
  shoot("sheet-approve-error-light-en");
  // Then the service approves.
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->linkButton() && sheet->linkButton()->hasAction(); }));
  ASSERT_TRUE(clickReady([&] { return sheet->linkButton(); }));
  EXPECT_EQ(async::runUntil(*sheetResult, 20s), std::optional<bool>(true));
  EXPECT_EQ(pairing.approvals().size(), 4u);
}

TEST_F(LinkTvScreenTest, PickerPreselectsTheCurrentAndThePickWins) {
  pairing.addRequest("ABCDEFGH", "TV", std::nullopt);
  // Picks 3, the second in the list, so a sheet that merely selected the first tile would fail.
  async::runUntil(c->read(activeSubscriptionChoiceProvider.notifier())->selectActiveSubscription(3, false), 10s);
  auto* sheet = showSheet("ABCDEFGH", std::nullopt);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(settled(*sheet));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->pickerTiles().size() == 2; }));
  // Reads the tiles afresh on each call, since a pick redraws them. The -100 matches no
  // subscription here and means that none is selected.
  const auto selectedId = [&] {
    for (auto* tile : sheet->pickerTiles()) {
      auto* t = dynamic_cast<SubscriptionChoiceTile*>(tile);
      if (t && t->selected()) return t->subscriptionId();
    }
    return std::int64_t{-100};
  };
  EXPECT_EQ(selectedId(), 3) << "the current subscription";
  shoot("sheet-picker-light-en");
  // The tiles may be absent for a moment during a redraw, so the getter returns null then and
  // clickReady() keeps waiting. The front tile is subscription 2.
  ASSERT_TRUE(clickReady([&] { return sheet->pickerTiles().empty() ? nullptr : sheet->pickerTiles().front(); }));
  ASSERT_TRUE(test::pumpUntil([&] { return sheet->pickerTiles().size() == 2 && selectedId() == 2; }));
  ASSERT_TRUE(clickReady([&] { return sheet->linkButton(); }));
  EXPECT_EQ(async::runUntil(*sheetResult, 20s), std::optional<bool>(true));
  ASSERT_EQ(pairing.approvals().size(), 1u);
  // A missing field reads as 0, so the comparison fails instead of throwing.
  EXPECT_EQ(pairing.approvals()[0].value("subscription_id", 0), 2);
}

TEST_F(LinkTvScreenTest, WithoutALinkableSubscriptionTheApprovalNamesNone) {
  // The only subscription is the one given to the sheet, and it can't be linked, so there is
  // neither a card nor anything to pick from. "Link" must still work.
  setSubscriptions({sub(4, "Metered", "traffic_based")});
  pairing.addRequest("ABCDEFGH", "TV", std::nullopt);
  auto* sheet = showSheet("ABCDEFGH", 4);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(settled(*sheet));
  EXPECT_TRUE(sheet->pickerTiles().empty());
  EXPECT_EQ(findNamed(*sheet, "LinkTvSubscriptionCard"), nullptr);
  ASSERT_TRUE(clickReady([&] { return sheet->linkButton(); }));
  EXPECT_EQ(async::runUntil(*sheetResult, 20s), std::optional<bool>(true));
  ASSERT_EQ(pairing.approvals().size(), 1u);
  // The field has to be absent altogether; a null value would fail here.
  EXPECT_FALSE(pairing.approvals()[0].contains("subscription_id"));
}

TEST_F(LinkTvScreenTest, ShotsInBothLanguagesAndPalettes) {
  for (const test::Look& look : test::kEveryLook) {
    const std::string tag = look.name;
    // This test runs on the real clock, so the age is only pictured, never compared.
    pairing.addRequest("ABCDEFGH", "Living room TV", writeApiTime(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - 30s)));
    auto* screen = showScreen(2, look.dark, look.russian);
    // Four of eight characters leave the field half filled for the shot and nothing submitted.
    typeCode(*screen, "abcd");
    shoot("screen-" + tag);
    ASSERT_TRUE(clickReady([&] { return &screen->codeEntry()->helpButton(); }));
    ASSERT_TRUE(test::pumpUntil([&] {
      auto& routes = ModalRoute::openRoutes();
      return !routes.empty() && routes.back()->content() && test::findDescendant<LinkTvSetupHelpSheet>(*routes.back()->content());
    }));
    shoot("help-" + tag);
    // Escape dismisses the help sheet; runHelp() then resumes and puts the focus back in the
    // field.
    ASSERT_TRUE(test::pressKeys(*screen, "Escape"));
    ASSERT_TRUE(noModalOpen());
    ASSERT_TRUE(test::pumpUntil([&] { return screen->codeEntry()->codeInput().entry().has_focus(); }))
        << "typing goes on in the field";
    // Four more characters complete the code only if the first four are still there, so this also
    // shows that regaining the focus didn't select them for replacement.
    ASSERT_TRUE(test::typeText(screen->codeEntry()->codeInput().entry(), "efgh"));
    auto* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(settled(*sheet));
    shoot("sheet-" + tag);
    // The sheet is closed before the window is destroyed, so the next look starts with no route
    // open.
    ASSERT_TRUE(clickReady([&] { return sheet->cancelButton(); }));
    ASSERT_TRUE(noModalOpen());
    window.reset();
    test::pumpPending();
  }
}

}  // namespace
}  // namespace qv
