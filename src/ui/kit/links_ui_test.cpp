// Links leave through GIO's real launch of the desktop's default handler (a recording handler
// in throwaway XDG folders), copies go to the real X clipboard of a display of the test's own.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/launch.h"
#include "platform/async/main_loop.h"
#include "platform/regex/regex.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/app_visibility.h"
#include "support/gtk_test.h"
#include "support/recording_url_handler.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/haptics.h"
#include "ui/kit/linkified_text.h"
#include "ui/kit/links.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/screen_state.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// GLib reads the XDG folders once, before any test: the handler is in place from the start.
const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https", "http", "mailto", "tg"});

// A window of the application's shape (overlay over a page, a text table, a palette) on a
// display of the test's own.
struct LinkWindow {
  test::PrivateDisplay display;
  test::TestWindow window{480, 400};
  OverlayHost* host = Gtk::manage(new OverlayHost());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));

  explicit LinkWindow(std::shared_ptr<const AppL> texts = appLEn()) {
    resetToastsForTests();
    kHandler.clear();
    host->setView(*page);
    setPaletteScope(*host, AppPalette::light());
    setAppLScope(*host, std::move(texts));
    window.setChild(GTK_WIDGET(host->gobj()));
  }
  ~LinkWindow() { resetToastsForTests(); }
  bool show() { return window.showAndWait(); }
  std::string toastText() const {
    auto entry = currentToastEntry();
    return entry && entry->state ? entry->state->message() : "";
  }
  std::optional<QuToastTone> toastTone() const {
    auto entry = currentToastEntry();
    if (!entry || !entry->state) return std::nullopt;
    return entry->state->tone();
  }
};

bool arrived(std::size_t count) {
  return test::pumpUntil([&] { return kHandler.received().size() >= count; });
}

TEST(LinksUi, AClickOnADetectedLinkReachesTheDesktopHandler) {
  LinkWindow w;
  auto* text = Gtk::manage(new LinkifiedText("Notes: example.com/notes. Or write to a@b.ru, or see HTTPS://Quorvane.example/A"));
  w.page->pack_start(*text, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  ASSERT_EQ(text->state().handlers().size(), 2u);  // the e-mail address is no link
  for (std::size_t i = 0; i < 2; ++i) {
    const auto point = text->tapPoint(i);
    ASSERT_TRUE(point.has_value());
    ASSERT_TRUE(test::clickWidgetAt(*text, point->first, point->second));
    ASSERT_TRUE(arrived(i + 1)) << i;
  }
  // A bare host opens with https in front; a scheme in capitals reaches the https handler.
  EXPECT_EQ(kHandler.received(),
            (std::vector<std::string>{"https://example.com/notes", "https://Quorvane.example/A"}));
  // Plain text is no tap target.
  EXPECT_FALSE(text->tapAt(3, 3).has_value());
  EXPECT_EQ(w.toastText(), "");
}

TEST(LinksUi, EverySchemeOfTheDefaultSetOpensAndOthersAreRefused) {
  LinkWindow w;
  ASSERT_TRUE(w.show());
  const std::vector<std::string> links = {"http://example.com/x", "mailto:team@example.com", "tg://resolve?domain=quorvane",
                                          "HTTPS://EXAMPLE.com/Caps"};
  for (const auto& link : links) openLinkOrCopy(*w.page, link);
  ASSERT_TRUE(arrived(links.size()));
  auto received = kHandler.received();
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{"http://example.com/x", "https://EXAMPLE.com/Caps",
                                                "mailto:team@example.com", "tg://resolve?domain=quorvane"}));
  EXPECT_EQ(w.toastText(), "");  // nothing failed, nothing was copied

  // tel is a rich-text scheme, but nothing on this desktop handles it: the launcher says no.
  auto tel = openExternalLink(*parseLinkUri("tel:+70000000000"), richTextLinkSchemes(), w.page);
  EXPECT_FALSE(async::runUntil(tel));
  // The default set never lets it through at all.
  auto refused = openExternalLink(*parseLinkUri("tel:+70000000000"));
  EXPECT_TRUE(refused.isReady());
  EXPECT_FALSE(async::runUntil(refused));
}

TEST(LinksUi, ALinkThatCannotOpenIsCopiedWithTheFailureToast) {
  struct Case {
    std::shared_ptr<const AppL> texts;
    std::string link;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {appLEn(), "ftp://example.com/file.iso", "Couldn't open the link — it's copied, paste it into a browser."},
      {appLRu(), "www.example.com/no-scheme", "Не удалось открыть ссылку — она скопирована, вставьте её в браузер."},
      {appLEn(), "tel:+70000000000", "Couldn't open the link — it's copied, paste it into a browser."},
  };
  for (const auto& c : cases) {
    LinkWindow w(c.texts);
    ASSERT_TRUE(w.show());
    std::vector<HapticKind> pulses;
    auto previous = setHapticHandler([&](HapticKind k) { pulses.push_back(k); });
    openLinkOrCopy(*w.page, c.link);
    ASSERT_TRUE(test::pumpUntil([&] { return !w.toastText().empty(); })) << c.link;
    EXPECT_EQ(w.toastText(), c.toast);
    EXPECT_EQ(w.toastTone(), QuToastTone::failure);
    EXPECT_EQ(pulses, std::vector<HapticKind>{HapticKind::heavyImpact});
    EXPECT_EQ(test::readXClipboard(w.display.name()), c.link);
    EXPECT_TRUE(kHandler.received().empty());
    setHapticHandler(previous);
  }
}

TEST(LinksUi, CopyWithToastCopiesTapsAndToastsOnlyWhileShown) {
  LinkWindow w;
  auto* value = Gtk::manage(new Gtk::Label("key"));
  w.page->pack_start(*value, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  std::vector<HapticKind> pulses;
  auto previous = setHapticHandler([&](HapticKind k) { pulses.push_back(k); });

  auto copied = copyWithToast(*value, "vless://secret-value", "Copied");
  EXPECT_TRUE(async::runUntil(copied));
  EXPECT_EQ(w.toastText(), "Copied");
  EXPECT_EQ(w.toastTone(), QuToastTone::neutral);
  EXPECT_EQ(pulses, std::vector<HapticKind>{HapticKind::selection});
  EXPECT_EQ(test::readXClipboard(w.display.name()), "vless://secret-value");

  // A view taken out of its window still copies, but answers false and toasts nothing.
  resetToastsForTests();
  Gtk::Label detached("gone");
  auto late = copyWithToast(detached, "second", "Copied again");
  EXPECT_FALSE(async::runUntil(late));
  EXPECT_EQ(w.toastText(), "");
  EXPECT_EQ(test::readXClipboard(w.display.name()), "second");
  setHapticHandler(previous);
}

// A code field of the sign-in screens as far as the clipboard helpers see it: digits only,
// and the paste rule "one distinct run of N digits touching no other digit".
class CodeField : public Gtk::Entry, public CodeInputClipboardTarget {
 public:
  explicit CodeField(int length) : length_(length) {}
  ~CodeField() override { state_.release(); }
  Gtk::Widget& codeInputWidget() override { return *this; }
  async::AliveHandle codeInputAlive() const override { return state_.aliveHandle(); }
  int codeLength() const override { return length_; }
  bool codeIsNumeric() const override { return true; }
  bool codeInputEnabled() const override { return get_sensitive(); }
  std::string codeFieldText() const override { return get_text(); }
  void closeCodeContextMenu() override { ++menuCloses; }
  std::optional<std::string> extractPastedCode(const std::string& text) const override {
    const regex::Regex run(fmt::format("(?<![0-9])[0-9]{{{}}}(?![0-9])", length_));
    std::optional<std::string> found;
    for (const auto& m : run.findAll(text)) {
      if (found && *found != m.text()) return std::nullopt;
      found = std::string(m.text());
    }
    return found;
  }
  std::string formatCodeText(const std::string& text) const override {
    std::string digits;
    for (char c : text) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
  }
  void setCodeInputText(const std::string& code) override {
    set_text(code);
    set_position(-1);
    ++fills;
  }

  ClipboardCodeWatch watch;
  int fills = 0;
  int menuCloses = 0;

 private:
  int length_;
  ScreenState state_{*this};
};

TEST(ClipboardCode, PasteFillsTheDigitsOfTwoGroupsAndRespectsTheLimit) {
  struct Case {
    std::string clipboard;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"123 456", "123456"},                       // no single group: the digits of the whole text
      {"Your code is 654321, valid 15 min", "654321"},
      {"1234567890", "123456"},                    // cut to the input's length
      {"no digits", ""},                           // nothing to fill
  };
  for (const auto& c : cases) {
    LinkWindow w;
    auto* field = Gtk::manage(new CodeField(6));
    w.page->pack_start(*field, Gtk::PACK_SHRINK);
    ASSERT_TRUE(w.show());
    ASSERT_TRUE(test::seedXClipboard(w.display.name(), c.clipboard));
    auto pasting = pasteCodeFromClipboard(*field);
    async::runUntil(pasting);
    EXPECT_EQ(field->get_text(), c.field) << c.clipboard;
    EXPECT_EQ(field->menuCloses, 1);
  }
  // A disabled input reads nothing.
  LinkWindow w;
  auto* field = Gtk::manage(new CodeField(6));
  w.page->pack_start(*field, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  field->set_sensitive(false);
  ASSERT_TRUE(test::seedXClipboard(w.display.name(), "111111"));
  auto pasting = pasteCodeFromClipboard(*field);
  async::runUntil(pasting);
  EXPECT_EQ(field->get_text(), "");
}

TEST(ClipboardCode, ACodeCopiedBeforeTheInputOpenedIsNeverFilledALaterOneOnce) {
  LinkWindow w;
  ASSERT_TRUE(test::seedXClipboard(w.display.name(), "Code: 111111"));
  auto* field = Gtk::manage(new CodeField(6));
  w.page->pack_start(*field, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  resetVisibilityForTests();
  auto snapshot = snapshotClipboardCode(*field, field->watch);
  async::runUntil(snapshot);
  EXPECT_TRUE(field->watch.firstLookTaken);
  EXPECT_EQ(field->watch.lastSeenCode, "111111");
  auto resume = watchResumeForClipboardCode(*field, field->watch);
  auto background = [] { appVisibility().isForeground.set(false); };
  auto foreground = [] { appVisibility().isForeground.set(true); };

  // Back in front with the same clipboard: the old code stays out.
  auto sameClipboard = fillCodeFromClipboardOnResume(*field, field->watch);
  async::runUntil(sameClipboard);
  EXPECT_EQ(field->get_text(), "");

  // A new code copied in the background is filled on return, once.
  background();
  ASSERT_TRUE(test::seedXClipboard(w.display.name(), "Your code 222222"));
  foreground();
  ASSERT_TRUE(test::pumpUntil([&] { return field->fills == 1; }));
  EXPECT_EQ(field->get_text(), "222222");

  // Cleared by the user, back again with the same clipboard: not filled a second time.
  field->set_text("");
  auto again = fillCodeFromClipboardOnResume(*field, field->watch);
  async::runUntil(again);
  EXPECT_EQ(field->get_text(), "");
  EXPECT_EQ(field->fills, 1);

  // A field with text in it is left alone even for a new code.
  field->set_text("9");
  ASSERT_TRUE(test::seedXClipboard(w.display.name(), "333333"));
  auto typed = fillCodeFromClipboardOnResume(*field, field->watch);
  async::runUntil(typed);
  EXPECT_EQ(field->get_text(), "9");
  // Nor does a watch whose first look was never taken fill anything.
  field->set_text("");
  ClipboardCodeWatch fresh;
  auto unwatched = fillCodeFromClipboardOnResume(*field, fresh);
  async::runUntil(unwatched);
  EXPECT_EQ(field->get_text(), "");
  resetVisibilityForTests();
}

}  // namespace
}  // namespace qv
