// The advanced settings screen in a real window over a real settings file: texts typed and
// committed with Enter and Tab, chips and switches clicked, the noise dialog, the reset with a
// field being edited, the reconnect offers, and the screen in both themes and languages.
#include "ui/settings/advanced/advanced_settings_screen.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>

#include "core/config/core_tweaks_notifier.h"
#include "core/config/geo_update/geo_database_updater.h"
#include "shell/settings/settings_list.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/settings_rows.h"
#include "ui/settings/advanced/advanced_controls.h"
#include "ui/settings/advanced/advanced_edits.h"
#include "ui/settings/advanced/advanced_texts.h"
#include "ui/settings/advanced/field_style.h"
#include "ui/settings/advanced/labeled_text_field.h"
#include "ui/settings/protection/protection_group.h"
#include "ui/settings/protection/settings_screen_fixture.h"
#include "support/app_look.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Stored values have to be in the store, and a display of its own in place, before a test calls
// open(), because open() loads the tweaks and builds the window. After that a test acts through
// clicks and keys and waits with pumpUntil, since an edit reaches the tweaks, the widgets and the
// file at different moments.
class AdvancedScreenTest : public test::SettingsScreenFixture {
 protected:
  // Null until open(). The screen is managed, so the window it is shown in owns it and the fixture
  // must not delete it.
  AdvancedSettingsScreen* screen = nullptr;

  void open(const AppPalette& palette = AppPalette::light(), std::shared_ptr<const AppL> language = appLEn()) {
    makeContainer({coreTweaksSettingsProvider.overrideWithValue(store)});
    // Waits for the stored tweaks to be loaded, so the constructor takes its first field values
    // from the file and not from the defaults.
    async::runUntil(container->read(coreTweaksProvider.notifier())->hydrated());
    auto updater = std::make_shared<GeoDatabaseUpdater>(geoUpdaterOptionsFor(*container));
    screen = new AdvancedSettingsScreen(*container, updater);
    ASSERT_TRUE(show(*Gtk::manage(screen), palette, std::move(language)));
  }

  // The value in memory, which can be ahead of the file; storedTweaks() reads what has been
  // written.
  CoreTweaks tweaks() { return container->read(coreTweaksProvider); }
  // No value means that the key is absent from the file, which is how a test tells "never written"
  // from "written with default values".
  std::optional<CoreTweaks> storedTweaks() {
    const auto text = fileOnDisk()->getString(settings::coreTweaks.key);
    if (!text) return std::nullopt;
    return coreTweaksFromJson(nlohmann::ordered_json::parse(*text));
  }
  // Waits for the write behind the latest edit, up to ten seconds, and then lets the resulting
  // events run. Needed before storedTweaks(), because the value in memory may change first. Does
  // nothing but pump when no edit has been started.
  void settleEdit() {
    if (auto e = screen->lastEdit()) async::runUntil(*e, 10s);
    test::pumpPending();
  }
  // A widget that has just been shown has no place until the next layout: scrolling by its
  // old allocation would leave it outside the window, where a click lands on nothing.
  bool reveal(Gtk::Widget& widget) {
    // GTK gives a widget that has no layout yet a height of 1, so anything above that means it has
    // really been placed.
    if (!test::pumpUntil([&] { return widget.get_mapped() && widget.get_allocated_height() > 1; })) return false;
    if (!SettingsScreenFixture::reveal(screen->scroller(), screen->scrolledColumn(), widget)) return false;
    int x = 0;
    int y = 0;
    // Checks the point that a click would hit. In a scroller 600 high, a widget 40 high with its
    // top at 570 has its middle at 590 and passes; with its top at 580 the middle is at 600 and it
    // fails.
    const int middle = widget.get_allocated_height() / 2;
    return widget.translate_coordinates(screen->scroller(), 0, middle, x, y) && y >= 0 &&
           y < screen->scroller().get_allocated_height();
  }
  bool click(Gtk::Widget& widget) { return reveal(widget) && test::clickWidget(widget); }
  // Written beside and renamed into place: runs of this program side by side share the folder.
  bool writeShot(const std::string& area, const std::string& name) {
    const auto path = std::filesystem::path(test::shotsDirectory(area)) / (name + ".png");
    auto partial = path;
    // The process id keeps two runs from writing the same partial file.
    partial += fmt::format(".{}.part", getpid());
    // A picture of 4000 bytes or fewer counts as a failure and never gets the final name.
    if (!test::writeWidgetPng(GTK_WIDGET(window->window()), partial.string()) ||
        std::filesystem::file_size(partial) <= 4000u)
      return false;
    // A rename within one folder replaces an older picture in one step, so a reader never sees
    // half a file.
    std::filesystem::rename(partial, path);
    return true;
  }
  // Replaces the entry's text by typing and waits until the last key has arrived: a check of
  // the text before that would see a half-typed one (the cleared field passes as hex).
  static bool retype(Gtk::Entry& entry, const std::string& text) {
    entry.grab_focus();
    if (!test::pumpUntil([&] { return entry.has_focus(); })) return false;
    // Waits for the cleared entry before typing, so the new keys cannot mix with the old text.
    if (!test::pressKeys(entry, "ctrl+a BackSpace") || !test::pumpUntil([&] { return entry.get_text().empty(); }))
      return false;
    // For an empty text nothing is typed, since the entry has just been seen empty.
    return (text.empty() || test::typeText(entry, text)) && test::pumpUntil([&] { return entry.get_text() == text; });
  }
  // Focuses the field, clears it and types the text, then the key that commits.
  bool type(LabeledTextField& field, const std::string& text, const std::string& commitKey) {
    Gtk::Entry& entry = field.entry();
    // A field that has just been shown is placed at the next frame.
    if (!test::pumpUntil([&] { return entry.get_mapped() && entry.get_allocated_width() > 1; })) return false;
    if (!reveal(entry)) return false;
    entry.grab_focus();
    if (!test::pumpUntil([&] { return entry.has_focus(); })) return false;
    if (!test::pressKeys(entry, "ctrl+a BackSpace")) return false;
    if (!text.empty() && !test::typeText(entry, text)) return false;
    return commitKey.empty() || test::pressKeys(entry, commitKey);
  }
  // Leaves an open block alone, because another click would close it. The waits at the end let the
  // opened content get its place before a test types into it.
  void expand(TitledBlock& block) {
    if (!block.expanded()) {
      ASSERT_TRUE(click(block.button()));
      ASSERT_TRUE(test::pumpUntil([&] { return block.expanded(); }));
    }
    test::settleDisplay();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  }
};

// Starts from an empty store, so what the screen shows here is what missing fields read as.
TEST_F(AdvancedScreenTest, ANewUserSeesTheRecommendedValues) {
  open();
  EXPECT_EQ(screen->titleLabel().plainText(), "Advanced");
  EXPECT_FALSE(screen->fragmentRow().value());
  EXPECT_FALSE(screen->fragmentBlock().get_visible()) << "fine-tuning only while fragmentation is on";
  EXPECT_FALSE(screen->muxBlock().get_visible());
  ASSERT_EQ(screen->dnsChips().size(), 4u);
  Strings labels;
  for (auto* chip : screen->dnsChips()) labels.push_back(chip->labelText());
  EXPECT_EQ(labels, (Strings{"Cloudflare (1.1.1.1)", "Google (8.8.8.8)", "Quad9 (9.9.9.9)", "Custom"}));
  EXPECT_TRUE(screen->dnsChips()[0]->selected());
  EXPECT_FALSE(screen->showsCustomDns());
  EXPECT_FALSE(screen->keepDestinationRow().value());
  EXPECT_FALSE(screen->blockQuicRow().value());
  // The controller is not connected here, so the accessor gives null even though the row exists.
  EXPECT_EQ(screen->reconnectButton(), nullptr);
  EXPECT_EQ(screen->protection().killSwitchRow().title(), "Kill switch");
  EXPECT_EQ(screen->packetsChoice()->shownLabel(), std::optional<std::string>("tlshello"));
  EXPECT_EQ(screen->lengthField().text(), "100-200");
  EXPECT_EQ(screen->concurrencyField().text(), "8");
  // Building the screen writes values into every field and switch; none of that may count as an
  // edit.
  EXPECT_EQ(storedTweaks(), std::nullopt) << "nothing written by looking";
}

// The cases share one screen and run in order, so each starts from the value the previous one
// left.
TEST_F(AdvancedScreenTest, TypedRangesAreCheckedOnCommitAndStoredTrimmed) {
  display.emplace("800x1000x24");
  open();
  ASSERT_TRUE(click(screen->fragmentRow().toggle()));
  // Waits for both because the block follows the tweak through the listener and can appear a
  // little later.
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().fragmentEnabled && screen->fragmentBlock().get_visible(); }));
  expand(screen->fragmentBlock());
  struct Case {
    bool length;  // else the interval
    std::string typed;
    const char* key;
    std::optional<std::string> stored;  // none: refused
  };
  // The two fields differ at the edges: "0-5" and an empty text pass for the interval and are
  // refused for the length. "200-100" is stored as typed, without swapping its ends, and spaces
  // are trimmed around a range but refused inside it.
  const std::vector<Case> cases = {
      {true, "0-5", "Return", std::nullopt},          {false, "0-5", "Tab", "0-5"},
      {true, "5", "Return", "5"},                     {false, "5", "Return", "5"},
      {true, "  10-20  ", "Tab", "10-20"},            {true, "10 - 20", "Return", std::nullopt},
      {false, "-5", "Return", std::nullopt},          {true, "1.5", "Return", std::nullopt},
      {false, "12345678901", "Return", std::nullopt}, {true, "200-100", "Return", "200-100"},
      {false, "", "Return", ""},                      {true, "", "Tab", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.length ? "length '" : "interval '") + c.typed + "' " + c.key);
    LabeledTextField& field = c.length ? screen->lengthField() : screen->intervalField();
    const CoreTweaks before = tweaks();
    ASSERT_TRUE(type(field, c.typed, c.key));
    if (c.stored) {
      // Each accepted value differs from the one stored before it, so this wait cannot be met by
      // an old value.
      ASSERT_TRUE(test::pumpUntil([&] { return (c.length ? tweaks().fragmentLength : tweaks().fragmentInterval) == *c.stored; }));
      settleEdit();
      const auto onDisk = storedTweaks();
      // Stops here if nothing was written, since the next line dereferences the value.
      ASSERT_TRUE(onDisk);
      EXPECT_EQ(c.length ? onDisk->fragmentLength : onDisk->fragmentInterval, *c.stored);
      EXPECT_FALSE(field.showsError());
    } else {
      ASSERT_TRUE(test::pumpUntil([&] { return field.showsError(); }));
      EXPECT_EQ(field.errorText(), "Enter a number or a range above zero, e.g. 100-200.");
      EXPECT_TRUE(fieldShowsError(field.entry()));
      EXPECT_EQ(field.text(), c.typed) << "the refused text stays";
      // Compares the whole tweaks, so a refused text may not change another field either.
      EXPECT_EQ(tweaks(), before);
      // Typing on: the error goes as soon as the text is valid, before any commit.
      field.entry().grab_focus();
      // The case committed with Tab has moved the focus away, so the field is focused again before
      // the typing goes on.
      ASSERT_TRUE(test::pumpUntil([&] { return field.entry().has_focus(); }));
      ASSERT_TRUE(test::pressKeys(field.entry(), "ctrl+a BackSpace"));
      ASSERT_TRUE(test::typeText(field.entry(), "7"));
      ASSERT_TRUE(test::pumpUntil([&] { return !field.showsError(); }));
      EXPECT_EQ(tweaks(), before) << "nothing stored per keystroke";
      ASSERT_TRUE(test::pressKeys(field.entry(), "Return"));
      // Storing "7" after each refusal proves that the field still works, and gives the next case
      // a known start.
      ASSERT_TRUE(test::pumpUntil([&] { return (c.length ? tweaks().fragmentLength : tweaks().fragmentInterval) == "7"; }));
    }
  }
  // Off hides the fine-tuning and keeps the values.
  const CoreTweaks typed = tweaks();
  ASSERT_TRUE(click(screen->fragmentRow().toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return !tweaks().fragmentEnabled && !screen->fragmentBlock().get_visible(); }));
  // Only the length is compared; by now the loop has changed it from its default to "7".
  EXPECT_EQ(tweaks().fragmentLength, typed.fragmentLength);
}

// Checks the way back as well: the setter clamps the number, and the field has to show the clamped
// one instead of what was typed.
TEST_F(AdvancedScreenTest, ConcurrencyIsClampedAndShownAndOnlyDigitsGetIn) {
  display.emplace("800x1000x24");
  open();
  ASSERT_TRUE(click(screen->muxRow().toggle()));
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().muxEnabled && screen->muxBlock().get_visible(); }));
  expand(screen->muxBlock());
  struct Case {
    bool xudp;
    std::string typed;
    std::int64_t stored;
    std::string shown;
  };
  // 5000 comes down to 1024 and 0 goes up to 1. In "9x9" the letter never gets into the field, so
  // 99 is stored.
  const std::vector<Case> cases = {
      {false, "5000", 1024, "1024"}, {false, "0", 1, "1"}, {true, "32", 32, "32"}, {true, "9x9", 99, "99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    LabeledTextField& field = c.xudp ? screen->xudpField() : screen->concurrencyField();
    ASSERT_TRUE(type(field, c.typed, "Tab"));
    ASSERT_TRUE(test::pumpUntil([&] { return (c.xudp ? tweaks().xudpConcurrency : tweaks().muxConcurrency) == c.stored; }));
    // A second wait, because the field gets the stored number only after the tweaks have changed.
    ASSERT_TRUE(test::pumpUntil([&] { return field.text() == c.shown; })) << field.text();
  }
  settleEdit();
  // The "0" case ran after the "5000" case, so the file ends with 1.
  EXPECT_EQ(storedTweaks()->muxConcurrency, 1);
  EXPECT_EQ(storedTweaks()->xudpConcurrency, 99);
  // A cleared field stores nothing.
  ASSERT_TRUE(type(screen->concurrencyField(), "", "Tab"));
  // There is no change to wait for when nothing should happen, so everything pending is run before
  // the value is checked.
  test::settleDisplay();
  test::pumpPending();
  EXPECT_EQ(tweaks().muxConcurrency, 1);
}

TEST_F(AdvancedScreenTest, CustomDnsShowsTheFallbackAndRefusesHostNames) {
  display.emplace("800x1000x24");
  open();
  // Index 3 is the custom resolver, the last entry of the chip order.
  ASSERT_TRUE(click(*screen->dnsChips()[3]));
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().dnsProvider == DnsProvider::custom && screen->showsCustomDns(); }));
  EXPECT_TRUE(screen->dnsChips()[3]->selected());
  EXPECT_FALSE(screen->dnsChips()[0]->selected());
  // The chip let go eases to the plain look and rests there: overlay, outlined in border.
  const AppPalette& palette = AppPalette::light();
  const auto resolved = [&](const std::optional<PaletteColour>& colour) {
    // A look without a colour yields a value to compare instead of dereferencing an empty
    // optional, so the wait below simply goes on.
    return colour ? colour->resolve(palette) : Argb{0};
  };
  // The colours ease over several frames, so the end state is waited for and not read once.
  ASSERT_TRUE(test::pumpUntil([&] {
    const auto& look = screen->dnsChips()[0]->surface().look();
    return resolved(look.fill) == palette.overlay && resolved(look.outline) == palette.border;
  }));
  EXPECT_TRUE(screen->showsDnsFallbackNote()) << "an empty address falls back to Cloudflare";
  // An empty address is allowed: it brings up the note and not an error.
  EXPECT_FALSE(screen->customDnsField().showsError());

  ASSERT_TRUE(type(screen->customDnsField(), "dns.google", "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->customDnsField().showsError(); }));
  EXPECT_EQ(screen->customDnsField().errorText(), advancedTexts.en.customDnsError);
  EXPECT_EQ(tweaks().customDns, "");
  // The error is already up from the host name, so the stored text is checked along with it.
  ASSERT_TRUE(type(screen->customDnsField(), "192.168.1.1", "Return"));
  test::pumpPending();
  EXPECT_TRUE(screen->customDnsField().showsError()) << "an address on the local network is refused";
  EXPECT_EQ(tweaks().customDns, "");

  ASSERT_TRUE(type(screen->customDnsField(), " 9.9.9.11 ", "Tab"));
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().customDns == "9.9.9.11"; }));
  // The note follows the stored address, so it goes only after the commit and not while typing.
  ASSERT_TRUE(test::pumpUntil([&] { return !screen->showsDnsFallbackNote(); }));
  settleEdit();
  EXPECT_EQ(storedTweaks()->customDns, "9.9.9.11");
  EXPECT_EQ(storedTweaks()->dnsProvider, DnsProvider::custom);
  // Choosing another resolver hides the address field again.
  ASSERT_TRUE(click(*screen->dnsChips()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().dnsProvider == DnsProvider::google && !screen->showsCustomDns(); }));
}

// Follows one noise entry from the dialog into the tweaks, the list and the file, and out again
// through its delete button.
TEST_F(AdvancedScreenTest, TheNoiseDialogAddsOnlyWhileBothFieldsPassAndDeleteRemovesTheLine) {
  display.emplace("800x1000x24");
  // Stored before open(), so the fragment block is visible from the start; the fields left out
  // read as their recommended values.
  async::runUntil(store->setString(settings::coreTweaks.key, R"({"fragmentEnabled":true})"));
  open();
  ASSERT_TRUE(screen->fragmentBlock().get_visible());
  expand(screen->fragmentBlock());
  EXPECT_TRUE(screen->showsEmptyNoiseText());

  ASSERT_TRUE(click(screen->addNoiseButton()));
  ASSERT_TRUE(test::waitForModal("qv-noise-add"));
  auto* dialog = dynamic_cast<AddNoiseDialog*>(test::topModal()->content());
  // The casts and the checks after them assume that the dialog is the topmost modal's content.
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->type(), NoiseType::rand);
  EXPECT_EQ(dialog->packetEntry().get_text(), "10-20");
  EXPECT_TRUE(dialog->addButton().hasAction());
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  // Taken after a drawn frame, so that it is a real width to compare with once the error line is
  // there.
  const int width = dialog->get_allocated_width();
  // Each keystroke checks again.
  ASSERT_TRUE(retype(dialog->packetEntry(), "ABC"));
  EXPECT_TRUE(dialog->showsPacketError()) << "not a length range";
  EXPECT_FALSE(dialog->addButton().hasAction());
  // The error line wraps inside the dialog's width: the dialog does not widen for it.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  EXPECT_EQ(dialog->get_allocated_width(), width);
  EXPECT_GT(dialog->packetErrorLabel().get_allocated_height(), 0);
  ASSERT_TRUE(writeShot("advanced", "noise-dialog-error"));
  // hex: "ABC" is odd, "0A" passes.
  dialog->setType(NoiseType::hex);
  EXPECT_TRUE(dialog->showsPacketError());
  ASSERT_TRUE(retype(dialog->packetEntry(), "0A"));
  EXPECT_FALSE(dialog->showsPacketError());
  EXPECT_TRUE(dialog->addButton().hasAction());
  // The add button needs both fields: a bad delay takes its action away although the packet
  // passes.
  ASSERT_TRUE(retype(dialog->delayEntry(), "0-5x"));
  EXPECT_TRUE(dialog->showsDelayError());
  EXPECT_FALSE(dialog->addButton().hasAction());
  // Removing the last character leaves "0-5", which is valid for a delay because it may start at
  // zero.
  ASSERT_TRUE(test::pressKeys(dialog->delayEntry(), "BackSpace"));
  ASSERT_TRUE(test::pumpUntil([&] { return dialog->delayEntry().get_text() == "0-5"; }));
  EXPECT_FALSE(dialog->showsDelayError());
  EXPECT_TRUE(dialog->addButton().hasAction());
  // The last keystroke's layout comes with the next frame.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(writeShot("advanced", "noise-dialog"));
  ASSERT_TRUE(test::answerModal("qv-noise-add"));
  // The dialog's answer, the edit and the redrawn line come one after another, so the tweaks and
  // the list are waited for separately.
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().noises.size() == 1; }));
  EXPECT_EQ(tweaks().noises.front(), (NoiseEntry{NoiseType::hex, "0A", "0-5"}));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->shownNoises() == Strings{"hex · 0A · 0-5"}; }));
  EXPECT_FALSE(screen->showsEmptyNoiseText());

  // Cancel adds nothing.
  ASSERT_TRUE(click(screen->addNoiseButton()));
  ASSERT_TRUE(test::waitForModal("qv-noise-cancel"));
  ASSERT_TRUE(test::answerModal("qv-noise-cancel"));
  // Lets a wrongly added entry arrive before the count is checked.
  test::pumpPending();
  EXPECT_EQ(tweaks().noises.size(), 1u);

  ASSERT_EQ(screen->noiseDeleteButtons().size(), 1u);
  EXPECT_EQ(screen->noiseDeleteButtons()[0]->get_tooltip_text(), "Delete");
  ASSERT_TRUE(click(*screen->noiseDeleteButtons()[0]));
  // The delete runs from the idle loop, and the empty text returns only with the rebuilt list.
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().noises.empty() && screen->showsEmptyNoiseText(); }));
  settleEdit();
  EXPECT_TRUE(storedTweaks()->noises.empty());
  // An index the list no longer has does nothing.
  EXPECT_FALSE(async::runUntil(removeNoiseEntry(*container, 0)));
  EXPECT_FALSE(async::runUntil(removeNoiseEntry(*container, -1)));
}

// Goes through the reset twice, first cancelled and then accepted, and follows what each answer
// leaves in the fields, the tweaks and the file.
TEST_F(AdvancedScreenTest, ResetCommitsTheFieldBeingEditedAndWritesTheRecommendedValues) {
  display.emplace("800x1000x24");
  // Every value here differs from the recommended one, including the memory limit, which this
  // screen has no control for.
  async::runUntil(store->setString(settings::coreTweaks.key,
                                   R"({"fragmentEnabled":true,"fragmentInterval":"5-9","muxEnabled":true,)"
                                   R"("muxConcurrency":64,"memoryLimitEnabled":true,"memoryLimitMb":300})"));
  // The kill switch is stored under a key of its own, outside the core tweaks.
  async::runUntil(store->setBool("quor.kill_switch", true));
  open();
  expand(screen->fragmentBlock());
  // Typed but not committed: the reset's focus change commits it first.
  ASSERT_TRUE(type(screen->lengthField(), "300-400", ""));
  // Leaves a refused text with its error showing while "5-9" stays stored, for the check after the
  // reset.
  ASSERT_TRUE(type(screen->intervalField(), "0-0-0", "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->intervalField().showsError(); }));
  ASSERT_TRUE(type(screen->lengthField(), "300-400", ""));
  ASSERT_TRUE(click(screen->resetButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return tweaks().fragmentLength == "300-400"; })) << "committed before the question";
  ASSERT_TRUE(test::waitForModal());
  // Cancel: nothing else changes.
  ASSERT_TRUE(test::answerModal("qv-confirm-cancel"));
  // lastReset() is empty until the first tap, so it is tested before it is dereferenced.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->lastReset() && screen->lastReset()->isReady(); }));
  EXPECT_TRUE(tweaks().muxEnabled);

  ASSERT_TRUE(click(screen->resetButton()));
  ASSERT_TRUE(test::waitForModal());
  ASSERT_TRUE(test::answerModal("qv-confirm-accept"));
  // By the time the second question was up, lastReset() held the second reset, so the finished
  // first one cannot end this wait.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->lastReset()->isReady(); }));
  // Compared as whole values in memory and on disk, so a field added to the tweaks later is
  // covered without a change here.
  EXPECT_EQ(tweaks(), recommendedCoreTweaks());
  EXPECT_EQ(storedTweaks(), recommendedCoreTweaks());
  EXPECT_EQ(fileOnDisk()->getBool("quor.kill_switch"), true) << "the reset leaves the kill switch alone";
  EXPECT_EQ(screen->lengthField().text(), "100-200");
  EXPECT_EQ(screen->concurrencyField().text(), "8");
  // The recommended tweaks have fragmentation off, and the block follows the switch.
  EXPECT_FALSE(screen->fragmentBlock().get_visible());
  // The interval's stored value changed ("5-9" to "10-20"): it shows the new one, error gone.
  EXPECT_EQ(screen->intervalField().text(), "10-20");
  EXPECT_FALSE(screen->intervalField().showsError());
  ASSERT_TRUE(test::pumpUntil([] { return test::shownToast() == "Settings reset"; }));
  // The entry and its state are checked before use, as there may be no current toast.
  auto entry = currentToastEntry();
  ASSERT_TRUE(entry && entry->state);
  EXPECT_EQ(entry->state->actionButton(), nullptr) << "no reconnect while disconnected";
}

// Both ways to reconnect have to name the advanced screen as their source, and each click may
// start just one reconnect.
TEST_F(AdvancedScreenTest, WhileConnectedTheFooterAndTheResetToastOfferAReconnect) {
  display.emplace("800x1000x24");
  async::runUntil(store->setString(settings::coreTweaks.key, R"({"blockTunnelledQuic":true})"));
  open();
  enterConnected();
  // The accessor turns non-null with the connected flag; visibility is asked as well because a
  // hidden row cannot be clicked.
  ASSERT_TRUE(test::pumpUntil([&] { return screen->reconnectButton() && screen->reconnectButton()->get_visible(); }));
  test::settleDisplay();
  ASSERT_TRUE(click(*screen->reconnectButton()));
  // The fixture records the reconnects asked for, so the size counts them: 1 after the footer row
  // and 2 after the toast's button.
  ASSERT_TRUE(test::pumpUntil([&] { return reconnects.size() == 1; }));
  EXPECT_EQ(reconnects.back(), ConnectSource::advancedSettings);

  ASSERT_TRUE(click(screen->resetButton()));
  ASSERT_TRUE(test::waitForModal());
  ASSERT_TRUE(test::answerModal("qv-confirm-accept"));
  ASSERT_TRUE(test::pumpUntil([] { return test::shownToast() == "Settings reset"; }));
  EXPECT_FALSE(tweaks().blockTunnelledQuic);
  ToastCard* card = currentToastEntry()->state;
  ASSERT_NE(card->actionButton(), nullptr);
  EXPECT_EQ(card->actionButton()->get_label(), "Reconnect");
  // A click lands where the card rests, once it has slid in.
  ASSERT_TRUE(test::pumpUntil([&] { return card->visibility().value() >= 0.99; }));
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(test::clickWidget(*card->actionButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return reconnects.size() == 2; }));
  EXPECT_EQ(reconnects.back(), ConnectSource::advancedSettings);
}

// Runs the same test once for each look; the fixture is built anew each time, so no settings carry
// over.
class AdvancedScreenLook : public AdvancedScreenTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(AdvancedScreenLook, DrawsEverySection) {
  const test::Look look = GetParam();
  // Written straight to the store because the address field refuses a host name. The values open
  // both blocks and the custom address and give the list one noise line, so the pictures show the
  // parts that are hidden by default.
  async::runUntil(store->setString(
      settings::coreTweaks.key, R"({"dnsProvider":"custom","customDns":"dns.example","fragmentEnabled":true,"muxEnabled":true,)"
                      R"("noises":[{"type":"rand","packet":"10-20","delay":"10-16"}]})"));
  open(look.palette(), look.texts());
  EXPECT_EQ(screen->titleLabel().plainText(), look.russian ? "Дополнительно" : "Advanced");
  // Emits the signal directly instead of clicking with the pointer, so neither button has to be
  // scrolled into view first.
  screen->fragmentBlock().button().clicked();
  screen->muxBlock().button().clicked();
  test::settleDisplay();
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(writeShot("advanced", fmt::format("advanced-{}-top", look.name)));
  // The fine-tuning's controls share one left edge: the packets choice keeps no icon's room.
  const auto leftOf = [&](Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(screen->scrolledColumn(), 0, 0, x, y);
    return x;
  };
  auto* packetsLayout = dynamic_cast<SettingsRowLayout*>(screen->packetsChoice()->get_child());
  ASSERT_NE(packetsLayout, nullptr);
  // The packets title has no entry box around it, so it is its text that has to line up with the
  // fields' boxes.
  EXPECT_EQ(leftOf(packetsLayout->title()), leftOf(screen->lengthField().entry()));
  EXPECT_EQ(leftOf(screen->intervalField().entry()), leftOf(screen->lengthField().entry()));
  // The resolver chips: a row as wide as their labels, wrapped where the width runs out, 8 px
  // apart both ways.
  const auto& chips = screen->dnsChips();
  const Gtk::Allocation first = chips[0]->get_allocation();
  int lines = 1;
  for (std::size_t i = 1; i < chips.size(); ++i) {
    SCOPED_TRACE(chips[i]->labelText());
    const Gtk::Allocation before = chips[i - 1]->get_allocation();
    const Gtk::Allocation chip = chips[i]->get_allocation();
    // The same y means the same line. A chip at x 0 that is 150 wide puts its neighbour at 158.
    if (chip.get_y() == before.get_y()) {
      EXPECT_EQ(chip.get_x(), before.get_x() + before.get_width() + 8);
    } else {
      ++lines;
      // A wrapped chip starts again under the first one, 8 px below the line above it.
      EXPECT_EQ(chip.get_x(), first.get_x());
      EXPECT_EQ(chip.get_y(), before.get_y() + before.get_height() + 8);
    }
  }
  EXPECT_EQ(chips[1]->get_allocation().get_y(), first.get_y()) << "Google beside Cloudflare at 480 px";
  // At this width the four chips need exactly two lines.
  EXPECT_EQ(lines, 2);
  EXPECT_NE(chips[3]->get_allocation().get_width(), first.get_width()) << "each chip as wide as its label";
  // GTK limits the value to the upper end minus the page size, so passing the upper end scrolls to
  // the very bottom.
  screen->scroller().get_vadjustment()->set_value(screen->scroller().get_vadjustment()->get_upper());
  test::settleDisplay();
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  ASSERT_TRUE(writeShot("advanced", fmt::format("advanced-{}-bottom", look.name)));
}

// Each instance is named after its look. The pictures carry that name too, so the looks do not
// overwrite each other's files.
INSTANTIATE_TEST_SUITE_P(Themes, AdvancedScreenLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
