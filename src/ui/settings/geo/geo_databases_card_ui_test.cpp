/*
 * Drives the geo databases card in a real GTK window and checks what it shows, what its switch
 * stores and what the updater answers. The fixture writes a small bundled set into a temporary
 * folder, points the shared geo state at it and gives the updater a policy of hold, so a change
 * ends as held, disabled or failed. Each test calls open(), which builds container, updater,
 * window and card in that order, and then pumps the main loop until the card reacts. Stored values
 * and slowPrefs that the card should start from have to be set before open().
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/config/geo/geo_providers.h"
#include "platform/async/main_loop.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "shell/l10n/app_l.h"
#include "shell/settings/settings_list.h"
#include "support/app_log_lines.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/haptics.h"
#include "ui/settings/geo/geo_card_texts.h"
#include "ui/settings/geo/geo_databases_card.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first eight digits are what the card shows as a date: 20251201 reads as Dec 1, 2025 in the
// expected subtitles, while the trailing 1230 does not appear there.
constexpr const char* kBundled = "202512011230";

// An output stream does not create folders, so the parents are made first. The stream is a
// temporary that closes at the end of its statement, so the bytes are written out before a caller
// reads the file.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The completer is completed before its future is handed out, so whoever waits on it finds the
// value already there.
template <class T>
async::Future<T> readyFuture(T value) {
  async::Completer<T> c;
  c.complete(std::move(value));
  return c.future();
}

// A set still being found, held open (or failed) by the test.
class HeldGeoData : public ActiveGeoDataNotifier {
 public:
  // The gate stays owned by the test; it has to be alive whenever the provider builds, since
  // build() reaches it through the pointer.
  explicit HeldGeoData(async::Completer<GeoDatabaseSet>* gate) : gate_(gate) {}
  async::Future<GeoDatabaseSet> build() override { return gate_->future(); }

 private:
  async::Completer<GeoDatabaseSet>* gate_;
};

// The card in a real window over a real container: the bundled set of an installation folder
// with a version file, a settings file in a temporary folder, and an updater whose policy holds
// every update, so switching never reaches the network.
class GeoCardTest : public ::testing::Test {
 protected:
  // Declared first because the paths and the store below are initialised from it, and members are
  // initialised in declaration order.
  files::TempDir dir{"qv-geo-card-"};
  fs::path install = dir.path() / "install";
  fs::path support = dir.path() / "support";
  // The updater gets this same store through its prefs option, so a value set here before open()
  // is the one the card loads.
  std::shared_ptr<prefs::PrefsStore> store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  // While set, the settings store has not finished opening.
  std::optional<async::Completer<std::shared_ptr<prefs::PrefsStore>>> slowPrefs;
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<GeoDatabaseUpdater> updater;
  std::unique_ptr<test::TestWindow> window;
  Gtk::Box* page = nullptr;
  // Borrowed: the page owns the managed card, so the pointer is dead once the window and its
  // children are destroyed.
  GeoDatabasesCard* card = nullptr;
  int haptics = 0;
  std::function<void(HapticKind)> previousHaptics;

  void SetUp() override {
    // The geo state is shared by the whole process, so what an earlier test left is dropped before
    // this test's folders are set.
    resetGeoDatabaseStateForTests();
    writeFile(install / "geo.version", std::string(kBundled) + "\n");
    writeFile(install / "geoip.dat", "ip");
    writeFile(install / "geosite.dat", "site");
    setGeoDirectories({install, [this] { return support; }});
    // Counts haptics instead of playing them, and keeps the former handler so TearDown can put it
    // back.
    previousHaptics = setHapticHandler([this](HapticKind) { ++haptics; });
  }
  // The order matters: the card holds a reference to the container, and the updater's callbacks
  // dereference it, so window and updater go before the container. The haptic handler captures
  // this fixture and therefore must be replaced before the fixture dies.
  void TearDown() override {
    window.reset();
    updater.reset();
    container.reset();
    setHapticHandler(previousHaptics);
    resetGeoDatabaseStateForTests();
  }

  void makeUpdater() {
    GeoUpdaterOptions o;
    o.baseUrl = "https://127.0.0.1:9";  // never asked: the policy holds
    // slowPrefs is looked at on each call, so a test that wants a slow settings store fills it
    // before open().
    o.prefs = [this] { return slowPrefs ? slowPrefs->future() : readyFuture(store); };
    // With the setting on, a run ends as held; with it off, the tests expect disabled. That
    // difference tells them which value the updater acted on.
    o.policy = [] { return readyFuture(PresetGeoPolicy{GeoUpdateMode::hold, ""}); };
    o.downloadDir = [this] { return geoDownloadDir(support); };
    // The remembered result is cleared before asking again, so the updater sees the folders as
    // they are now and not as an earlier lookup found them.
    o.currentSet = [] {
      clearGeoDatabasesOnce();
      return geoDatabasesOnce();
    };
    o.userRuleTexts = [] { return readyFuture(std::vector<std::string>{}); };
    // The container is dereferenced only when the updater calls this, so it must exist for as long
    // as the updater can run.
    o.refreshProviders = [this] { refreshGeoProviders(*container); };
    updater = std::make_shared<GeoDatabaseUpdater>(o);
  }

  void open(std::vector<state::Override> overrides = {}, const AppPalette& palette = AppPalette::light(),
            std::shared_ptr<const AppL> language = appLEn()) {
    container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    makeUpdater();
    window = std::make_unique<test::TestWindow>(420, 260);
    page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    page->get_style_context()->add_class("qv-background");
    page->set_margin_start(16);
    page->set_margin_end(16);
    page->set_margin_top(16);
    // Palette and language are attached to the page, an ancestor of the card, so the card finds
    // them by looking upwards once it is packed.
    setPaletteScope(*page, palette);
    setAppLScope(*page, std::move(language));
    // The factory returns a plain widget pointer; the cast relies on it having made a
    // GeoDatabasesCard.
    card = static_cast<GeoDatabasesCard*>(geoDatabasesCard(*container, updater));
    page->pack_start(*card, Gtk::PACK_SHRINK);
    // As a settings screen holds it: in a vertical scroller over the window's width.
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*page);
    window->setChild(GTK_WIDGET(scroller->gobj()));
    applyPaletteCss(palette);
    ASSERT_TRUE(window->showAndWait());
  }

  // Reads the store itself rather than the row or the updater, so tests can tell what was saved
  // from what is shown.
  std::optional<bool> stored() const { return store->getBool(settings::geoUpdates.key); }
  // Needs a change to have been made already, since lastChange() is empty before the first one. It
  // waits for the latest change only; an earlier one has to be copied beforehand.
  GeoUpdateOutcome waitForStore() { return async::runUntil(*card->lastChange(), 10s); }
};

TEST_F(GeoCardTest, ShowsNothingWhileTheSetIsFoundAndNothingWhenItCannotBe) {
  async::Completer<GeoDatabaseSet> gate;
  open({activeGeoDataProvider.overrideWith([&] { return std::make_shared<HeldGeoData>(&gate); })});
  test::pumpPending();
  EXPECT_FALSE(card->showsSection());
  EXPECT_FALSE(card->row().get_mapped());
  page->show_all();  // a parent showing everything does not bring it back early
  EXPECT_FALSE(card->showsSection());

  // The set has its last field empty, and the card is expected to describe such a set as built-in.
  gate.complete(GeoDatabaseSet{install.string(), std::string(kBundled), std::nullopt});
  ASSERT_TRUE(test::pumpUntil([&] { return card->row().get_mapped(); }));
  EXPECT_EQ(card->row().subtitle(),
            std::string(geoCardTexts.en.subtitle) + " Now: built-in databases of Dec 1, 2025.");
}

TEST_F(GeoCardTest, ShowsNothingWhenTheSetFailedToLoad) {
  async::Completer<GeoDatabaseSet> gate;
  open({activeGeoDataProvider.overrideWith([&] { return std::make_shared<HeldGeoData>(&gate); })});
  // The error arrives after the card has started listening, so this covers the step from loading
  // to failed, not a provider that failed beforehand.
  gate.completeError(std::make_exception_ptr(std::runtime_error("unreadable")));
  test::pumpPending();
  EXPECT_FALSE(card->showsSection());
}

TEST_F(GeoCardTest, NamesTheDownloadedSetOnceTheUpdaterActivatedOne) {
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return card->showsSection(); }));
  EXPECT_EQ(card->row().title(), "Update routing databases");
  EXPECT_NE(card->row().subtitle().find("Now: built-in databases of Dec 1, 2025."), std::string::npos);

  // A newer release in the download area, as an activation leaves it, and the providers refreshed.
  const fs::path area = geoDownloadDir(support);
  writeFile(area / "202602281745" / "geoip.dat", "ip");
  writeFile(area / "202602281745" / "geosite.dat", "site");
  // The active file names the folder to use. 202602281745 is expected to show as Feb 28, 2026.
  writeFile(area / "active", "202602281745\n");
  refreshGeoProviders(*container);
  ASSERT_TRUE(test::pumpUntil([&] { return card->row().subtitle().find("updated") != std::string::npos; }));
  EXPECT_EQ(card->row().subtitle(),
            std::string(geoCardTexts.en.subtitle) + " Now: updated databases of Feb 28, 2026.");
  EXPECT_TRUE(card->showsSection());  // a reload keeps the section in place
}

TEST_F(GeoCardTest, SpeaksTheInterfaceLanguage) {
  open({}, AppPalette::light(), appLRu());
  ASSERT_TRUE(test::pumpUntil([&] { return card->showsSection(); }));
  EXPECT_EQ(card->row().title(), "Обновлять базы маршрутизации");
  // The year and its abbreviation are joined by a narrow no-break space, so an ordinary space in
  // the text would fail the comparison.
  EXPECT_EQ(card->row().subtitle(),
            std::string(geoCardTexts.ru.subtitle) + " Сейчас: встроенные базы от 1 дек. 2025\u202Fг.");
}

TEST_F(GeoCardTest, TheSwitchShowsTheStoredSettingAndStoresEveryChange) {
  // The row shows on until the setting has loaded, so storing off first makes the wait below prove
  // that the load really happened.
  ASSERT_TRUE(async::runUntil(store->setBool(settings::geoUpdates.key, false)));
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return !card->row().value(); }));
  EXPECT_FALSE(card->row().toggle().get_active());

  // The switch itself: the tap haptic, then the stored value and a run of the updater.
  card->row().toggle().set_active(true);
  EXPECT_TRUE(card->row().value());
  EXPECT_EQ(haptics, 1);
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::held);
  EXPECT_EQ(stored(), true);

  // A tap elsewhere on the row sends the opposite of what it shows.
  card->row().tap();
  EXPECT_FALSE(card->row().value());
  EXPECT_FALSE(card->row().toggle().get_active());
  EXPECT_EQ(haptics, 2);
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::disabled);
  EXPECT_EQ(stored(), false);
}

TEST_F(GeoCardTest, AClickOnTheSwitchOrOnTheRowFlipsTheSettingOnce) {
  // A display of its own: the pointer moved here disturbs no other test's window.
  test::PrivateDisplay display("640x480x24");
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return card->row().get_mapped() && card->row().toggle().get_allocated_width() > 1; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));

  // Nothing is stored in this test, so the row starts on and the first click turns it off; hence
  // disabled comes first and held second.
  ASSERT_TRUE(test::clickWidget(card->row().toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return card->lastChange().has_value(); }));
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::disabled);
  // Everything the click made has been handled: one flip, not two.
  test::settleDisplay();
  EXPECT_FALSE(card->row().value());
  EXPECT_EQ(stored(), false);
  EXPECT_EQ(haptics, 1);

  ASSERT_TRUE(test::clickWidget(card->row().titleLabel()));
  // lastChange() still holds the first click's result here, so the wait is for the row's value;
  // only then does waitForStore() refer to the second click.
  ASSERT_TRUE(test::pumpUntil([&] { return card->row().value(); }));
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::held);
  test::settleDisplay();
  EXPECT_TRUE(card->row().value());
  EXPECT_TRUE(card->row().toggle().get_active());
  EXPECT_EQ(stored(), true);
  EXPECT_EQ(haptics, 2);

  // The private display is a local that goes away when this body ends, before TearDown runs, so
  // the window has to be destroyed while its display still exists.
  window.reset();
  card = nullptr;
}

TEST_F(GeoCardTest, ShowsOnWhileTheSettingLoadsAndAChoiceMadeMeanwhileWins) {
  ASSERT_TRUE(async::runUntil(store->setBool(settings::geoUpdates.key, true)));
  slowPrefs.emplace();
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return card->showsSection(); }));
  EXPECT_TRUE(card->row().value());  // not loaded yet: on

  card->row().tap();
  EXPECT_FALSE(card->row().value());
  // Opening the store lets both the pending load, which finds true, and the user's change to false
  // go ahead. The load must not put the row back on.
  slowPrefs->complete(store);
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::disabled);
  test::pumpPending();
  EXPECT_FALSE(card->row().value());
  EXPECT_EQ(stored(), false);
}

TEST_F(GeoCardTest, OnThenOffBeforeTheFirstWriteLandsEndsOff) {
  ASSERT_TRUE(async::runUntil(store->setBool(settings::geoUpdates.key, false)));
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return !card->row().value(); }));

  card->row().tap();
  // Copied because the next tap replaces lastChange().
  auto first = *card->lastChange();
  card->row().tap();
  EXPECT_FALSE(card->row().value());
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::disabled);
  // The first change is waited for as well, so a late finish of it would show up in the checks
  // below.
  async::runUntil(first, 10s);
  test::pumpPending();
  EXPECT_FALSE(card->row().value());
  EXPECT_FALSE(updater->autoUpdate().current());
  EXPECT_FALSE(updater->autoUpdate().pending().has_value());
  async::runUntil(store->whenPersisted(), 10s);
  // Opens the file afresh, so the check covers what reached the disk and not just the value in
  // memory.
  EXPECT_EQ(prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv")->getBool(settings::geoUpdates.key), false);
}

// A settings file that refuses every persist from the moment the test says so.
class RefusingGeoCardTest : public GeoCardTest {
 protected:
  // Replaces the store the base fixture opened with one whose hook throws just before the rename,
  // so a refused write leaves the earlier file in place.
  RefusingGeoCardTest() {
    prefs::PrefsOptions options;
    options.beforeRename = [this](const fs::path&) {
      if (refuse) throw std::runtime_error("disk full");
    };
    store = prefs::PrefsStore::openNow(dir.path() / "refusing.json", "qv", options);
  }
  std::atomic<bool> refuse{false};
};

TEST_F(RefusingGeoCardTest, ARefusedWriteShowsTheStoredValueAgainAndIsReported) {
  ASSERT_TRUE(async::runUntil(store->setBool(settings::geoUpdates.key, true)));
  open();
  ASSERT_TRUE(test::pumpUntil([&] { return card->showsSection(); }));
  // Lets the initial load finish before writes start to fail, so that only the tap meets the
  // refusal.
  test::pumpPending();
  refuse = true;

  card->row().tap();
  EXPECT_FALSE(card->row().value()) << "shown at once";
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::failed);
  test::pumpPending();
  EXPECT_TRUE(card->row().value()) << "back to what the file holds";
  EXPECT_TRUE(card->row().toggle().get_active());
  EXPECT_TRUE(updater->autoUpdate().current());
  EXPECT_FALSE(updater->autoUpdate().pending().has_value());
  EXPECT_EQ(stored(), true) << "the refused value is not left in memory";
  EXPECT_TRUE(test::appLogHas("could not store the geo update setting: the setting quor.geo_updates could not be stored"));
  EXPECT_TRUE(async::runUntil(updater->autoUpdate().value()));

  refuse = false;
  // The row went back to on, so this tap sends off again; the same card must recover once writes
  // succeed.
  card->row().tap();
  EXPECT_EQ(waitForStore(), GeoUpdateOutcome::disabled);
  EXPECT_FALSE(card->row().value());
  async::runUntil(store->whenPersisted(), 10s);
  EXPECT_EQ(prefs::PrefsStore::openNow(dir.path() / "refusing.json", "qv")->getBool(settings::geoUpdates.key), false);
}

// The card as it looks in both themes and both languages, for review (written beside the build).

class GeoCardLook : public GeoCardTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(GeoCardLook, DrawsTheSectionInThePalettesColours) {
  const test::Look look = GetParam();
  test::useAppFonts();
  open({}, look.palette(), look.texts());
  ASSERT_TRUE(test::pumpUntil([&] { return card->row().get_mapped(); }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  const fs::path shots = test::shotsDirectory("geo-card");
  // The look's name is part of the file name, so two looks with one name would overwrite each
  // other's picture.
  const fs::path path = shots / fmt::format("geo-card-{}.png", look.name);
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window->window()), path.string()));
  EXPECT_GT(fs::file_size(path), 4000u);
}

INSTANTIATE_TEST_SUITE_P(Themes, GeoCardLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
