// The code input under real typing, clicks, right clicks and the real X clipboard, each test
// on an X server of its own (the clipboard, the pointer and the focus are the server's).

#include "auth/controls/code_input.h"

#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/window.h>
#include <gdk/gdkx.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/test_clock.h"
#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/frames.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct CodeInputFixture : ::testing::Test {
  std::unique_ptr<test::PrivateDisplay> display = std::make_unique<test::PrivateDisplay>("800x600x24");
  std::unique_ptr<test::TestWindow> window;
  Gtk::Box* column = nullptr;
  CodeInput* input = nullptr;
  std::vector<std::string> changes;
  std::vector<std::string> completions;

  // The input's hidden entry takes its look from the theme sheet, as in the application.
  void SetUp() override { applyAppTheme(lightTheme()); }

  void open(CodeInputOptions options, int width = 420) {
    window = std::make_unique<test::TestWindow>(width, 260);
    column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->set_border_width(20);
    setPaletteScope(*column, AppPalette::light());
    setAppLScope(*column, appLEn());
    options.onChanged = [this](const std::string& t) { changes.push_back(t); };
    options.onCompleted = [this](const std::string& t) { completions.push_back(t); };
    input = Gtk::manage(new CodeInput(std::move(options)));
    column->pack_start(*input, Gtk::PACK_SHRINK);
    window->setChild(GTK_WIDGET(column->gobj()));
    ASSERT_TRUE(window->showAndWait());
    // The field takes the focus of its window as it is shown; the window gets the keyboard
    // the way a window manager would give it.
    ASSERT_TRUE(test::pumpUntil([&] { return input->entry().is_focus(); }));
    ASSERT_TRUE(test::pressKeys(input->entry(), "shift"));
    ASSERT_TRUE(test::pumpUntil([&] { return input->entry().has_focus(); }));
  }

  void copy(const std::string& text) {
    auto clipboard = Gtk::Clipboard::get_for_display(Gdk::Display::get_default(), GDK_SELECTION_CLIPBOARD);
    clipboard->set_text(text);
    clipboard->store();
    test::pumpPending();
  }

  void TearDown() override {
    // Every input event the server has sent is handled before the window goes.
    test::settleDisplay();
    // A display closed under a clipboard read in flight leaves GTK's clipboard of it behind.
    if (window && input) {
      EXPECT_TRUE(test::pumpUntil([&] { return !input->clipboardBusy(); }));
    }
    window.reset();
    test::pumpPending();
  }
};

TEST_F(CodeInputFixture, TypingTheSixthDigitCompletesOnceAndDoneCompletesAgain) {
  open({});
  ASSERT_TRUE(test::typeText(input->entry(), "12a3 45"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "12345"; }));
  EXPECT_TRUE(completions.empty());
  EXPECT_TRUE(input->caretBlinking());
  EXPECT_TRUE(input->boxActive(5));

  ASSERT_TRUE(test::typeText(input->entry(), "6"));
  ASSERT_TRUE(test::pumpUntil([&] { return completions.size() == 1; }));
  EXPECT_EQ(completions[0], "123456");
  EXPECT_FALSE(input->caretBlinking());  // full: no caret
  EXPECT_TRUE(input->boxActive(5));      // the last box stays active

  // A seventh digit does not get in.
  ASSERT_TRUE(test::typeText(input->entry(), "7"));
  ASSERT_TRUE(test::pressKeys(input->entry(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return completions.size() == 2; }));
  EXPECT_EQ(input->text(), "123456");

  // Deleting one and typing it again completes again.
  ASSERT_TRUE(test::pressKeys(input->entry(), "BackSpace"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "12345"; }));
  ASSERT_TRUE(test::typeText(input->entry(), "6"));
  ASSERT_TRUE(test::pumpUntil([&] { return completions.size() == 3; }));

  // Setting the same complete text again reports nothing.
  const auto reported = changes.size();
  setCodeInputText(*input, "123456");
  test::settleDisplay();
  EXPECT_EQ(changes.size(), reported);
  EXPECT_EQ(completions.size(), 3u);
}

struct PasteCase {
  const char* clipboard;
  const char* filled;
};

TEST_F(CodeInputFixture, RightClickPasteTakesTheCodeOutOfTheClipboardText) {
  open({});
  const PasteCase cases[] = {
      {"Your Quorvane code: 482913. Valid for 10 minutes.", "482913"},
      {"Codes 111111 and 222222, call 8 800", "111111"},  // two runs: the first six digits of the text
      {"4829137", "482913"},                              // a seven-digit run: its first six digits
      {"482 913", "482913"},                              // two groups of three
      {"the same 555000 and 555000", "555000"},
  };
  for (const PasteCase& c : cases) {
    setCodeInputText(*input, "");
    copy(c.clipboard);
    ASSERT_TRUE(test::clickWidget(input->boxes(), 3));
    ASSERT_TRUE(test::pumpUntil([&] { return input->contextMenuShown(); })) << c.clipboard;
    auto* item = dynamic_cast<Gtk::MenuItem*>(input->contextMenu().get_children().front());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->get_label(), "Paste");
    ASSERT_TRUE(test::clickWidget(*item));
    ASSERT_TRUE(test::pumpUntil([&] { return input->text() == c.filled; })) << c.clipboard << " gave " << input->text();
    EXPECT_TRUE(test::pumpUntil([&] { return !input->contextMenuShown(); }));
  }
}

TEST_F(CodeInputFixture, ThePasteShortcutIsRoutedToTheCodePaste) {
  open({});
  copy("code 907311 expires soon");
  ASSERT_TRUE(test::pressKeys(input->entry(), "ctrl+v"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "907311"; })) << input->text();
  EXPECT_EQ(completions, std::vector<std::string>{"907311"});
}

// Takes the keyboard focus away from every window of the display (to its root), the way a
// person switches away to the mail client; the window gets it back by focusing it again.
void focusAway() {
  GdkWindow* root = gdk_get_default_root_window();
  const std::string id = std::to_string(gdk_x11_window_get_xid(root));
  const std::string name = gdk_display_get_name(gdk_display_get_default());
  ASSERT_EQ(test::runProgram({"xdotool", "windowfocus", "--sync", id}, {"DISPLAY=" + name}), 0);
}

TEST_F(CodeInputFixture, ACodeCopiedWhileAwayFillsTheEmptyFieldOnceWhenTheWindowReturns) {
  copy("Your code 111222");  // already there when the field appears
  open({});
  ASSERT_TRUE(test::pumpUntil([&] { return input->clipboardWatch().firstLookTaken; }));
  auto away = [&] {
    focusAway();
    ASSERT_TRUE(test::pumpUntil([&] { return !gtk_window_is_active(window->window()); }));
  };
  auto back = [&] {
    ASSERT_TRUE(test::pressKeys(input->entry(), "shift"));
    ASSERT_TRUE(test::pumpUntil([&] { return gtk_window_is_active(window->window()); }));
    test::settleDisplay();
    test::pumpUntil([] { return false; }, 100ms);  // a fill would have been read by now
  };

  away();
  back();
  EXPECT_EQ(input->text(), "");  // the code from before is never filled in

  away();
  copy("Your code 333444");
  back();
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "333444"; }));
  EXPECT_EQ(completions, std::vector<std::string>{"333444"});

  // Cleared by the user, the same clipboard does not fill it again.
  setCodeInputText(*input, "");
  away();
  back();
  EXPECT_EQ(input->text(), "");

  // A new code, but the field is not empty: left alone.
  ASSERT_TRUE(test::typeText(input->entry(), "9"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "9"; }));
  away();
  copy("Your code 555666");
  back();
  EXPECT_EQ(input->text(), "9");
}

TEST_F(CodeInputFixture, TvModeNormalisesDropsAndHintsForFourSeconds) {
  async::TestClock clock;
  open({.length = 8, .groupSize = 4, .digitsOnly = false, .rejectedHint = std::string("Letters and digits only")});
  copy("  ab-cd efgh ");
  ASSERT_TRUE(test::pressKeys(input->entry(), "ctrl+v"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "ABCDEFGH"; })) << input->text();
  EXPECT_EQ(completions, std::vector<std::string>{"ABCDEFGH"});

  setCodeInputText(*input, "");
  ASSERT_TRUE(test::typeText(input->entry(), "ilo"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "110"; })) << input->text();
  EXPECT_FALSE(input->rejectedHintShown());

  ASSERT_TRUE(test::typeText(input->entry(), "U"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->rejectedHintShown(); }));
  EXPECT_EQ(input->text(), "110");
  clock.advance(3900ms);
  EXPECT_TRUE(input->rejectedHintShown());
  clock.advance(100ms);
  EXPECT_FALSE(input->rejectedHintShown());

  // A longer text clears the hint at once.
  ASSERT_TRUE(test::typeText(input->entry(), "#"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->rejectedHintShown(); }));
  ASSERT_TRUE(test::typeText(input->entry(), "k"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "110K"; }));
  EXPECT_FALSE(input->rejectedHintShown());

  // Nine characters pasted: no code, the formatted text cut to eight.
  setCodeInputText(*input, "");
  copy("ABCD-EFGH9");
  ASSERT_TRUE(test::pressKeys(input->entry(), "ctrl+v"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "ABCDEFGH"; })) << input->text();
  ASSERT_TRUE(test::pumpUntil([&] { return !input->clipboardBusy(); }));
  window.reset();  // the field and its hint timer go before the clock
}

TEST_F(CodeInputFixture, ADisabledFieldOffersNoMenuPasteOrCaret) {
  open({});
  input->setEnabled(false);
  copy("code 123456");
  ASSERT_TRUE(test::clickWidget(input->boxes(), 3));
  test::settleDisplay();
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(input->contextMenuShown());
  input->paste();
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(input->text(), "");
  for (int j = 0; j < 6; ++j) EXPECT_FALSE(input->boxActive(j)) << j;
  EXPECT_FALSE(input->caretBlinking());

  input->setEnabled(true);
  // Not the same point again: xdotool's synchronous move waits for a motion that never comes.
  ASSERT_TRUE(test::clickWidgetAt(input->boxes(), 10, 10, 1));
  // The release too is handled before the window goes: a window destroyed under the press's
  // implicit grab leaves the display's grab records pointing at it.
  test::settleDisplay();
  ASSERT_TRUE(test::pumpUntil([&] { return input->entry().has_focus(); }, 2s));
  ASSERT_TRUE(test::pumpUntil([&] { return input->caretBlinking(); }, 2s));
}

TEST_F(CodeInputFixture, ARefusedCodeClearedAfterTheBusySpellTakesTypingAtOnce) {
  open({});
  auto* other = Gtk::manage(new Gtk::Entry());
  column->pack_start(*other, Gtk::PACK_SHRINK);
  other->show();
  // Sent: the field is disabled while the service answers, then the refused code is cleared.
  for (const bool userMovedTheFocus : {false, true}) {
    SCOPED_TRACE(userMovedTheFocus ? "focus moved meanwhile" : "focus left alone");
    input->entry().grab_focus_without_selecting();
    ASSERT_TRUE(test::pumpUntil([&] { return input->entry().has_focus(); }));
    setCodeInputText(*input, "123456");
    input->setEnabled(false);
    test::settleDisplay();
    if (userMovedTheFocus) other->grab_focus();
    input->entry().set_text("");
    input->setEnabled(true);
    test::settleDisplay();
    if (userMovedTheFocus) {
      EXPECT_TRUE(other->has_focus());
      EXPECT_FALSE(input->entry().has_focus());
      continue;
    }
    ASSERT_TRUE(test::pumpUntil([&] { return input->entry().has_focus(); }, 2s));
    EXPECT_TRUE(input->boxActive(0)) << "the first box is the active one";
    ASSERT_TRUE(test::typeText(input->entry(), "987"));
    ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "987"; }));
    ASSERT_TRUE(test::pressKeys(input->entry(), "BackSpace"));
    ASSERT_TRUE(test::pumpUntil([&] { return input->text() == "98"; }));
  }
}

TEST_F(CodeInputFixture, WithAnimationsOffTheCaretStandsStillAndFullyVisible) {
  window = std::make_unique<test::TestWindow>(420, 260);
  auto* scope = Gtk::manage(new ReduceMotionScope(true));
  setPaletteScope(*scope, AppPalette::dark());
  input = Gtk::manage(new CodeInput({}));
  scope->add(*input);
  window->setChild(GTK_WIDGET(scope->gobj()));
  ASSERT_TRUE(window->showAndWait());
  ASSERT_TRUE(test::pressKeys(input->entry(), "shift"));
  ASSERT_TRUE(test::pumpUntil([&] { return input->entry().has_focus(); }));
  EXPECT_FALSE(input->caretBlinking());
  EXPECT_EQ(input->caret().value(), 1.0);
  EXPECT_TRUE(input->boxActive(0));
}

TEST_F(CodeInputFixture, ARowOf300PixelsDrawsBoxesOf42By56) {
  open({}, 300 + 40 + 6);  // the column's borders and the halo room
  ASSERT_TRUE(test::pumpUntil([&] { return input->boxes().get_allocated_width() == 306; }))
      << input->boxes().get_allocated_width();
  const CodeBoxMetrics m = input->metrics();
  EXPECT_NEAR(m.boxWidth, 42.33, 0.005);
  EXPECT_NEAR(m.boxHeight, 55.88, 0.005);
  EXPECT_EQ(m.groupGap, 16);
}

}  // namespace
}  // namespace qv
