/*
 * Drives the panel in a test window with clicks and key presses, then checks what the callbacks
 * received and what the widgets show. The fixture plays the chat: it owns the buffer and the
 * inputs, records each callback, and empties the buffer on send. A test changes inputs and calls
 * panel->update to bring the panel to a new state. Effects of input arrive through the event loop,
 * so tests wait for them with pumpUntil, and call pumpPending before checks such as the one that
 * no second message was sent.
 */
#include "features/support/composer/support_composer.h"

#include <gtest/gtest.h>

#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"

namespace qv::test {
namespace {

// Leaves localPath unset, so a tile built from this shows the file tile, never a picture. Without
// a name the caption falls back to the type.
PendingAttachment pendingFile(const std::string& id, const std::string& type, std::optional<std::string> name) {
  return {.attachment = {.id = id, .type = type, .url = "/uploads/" + id, .filename = std::move(name)}};
}

class SupportComposerTest : public ::testing::Test {
 protected:
  SupportComposerTest() {
    EXPECT_TRUE(useAppFonts());
    // The fixture owns this reference and needs the buffer before the panel, which connects to it
    // while it is built.
    buffer = gtk_text_buffer_new(nullptr);
    // The send callback must read the text before it empties the buffer, or it would record an
    // empty message. The emptying also fires the buffer's changed signal and so adds an entry to
    // typed.
    panel = Gtk::manage(new SupportComposerPanel(
        buffer, {.send = [this] {
                   sent.push_back(text());
                   gtk_text_buffer_set_text(buffer, "", -1);
                 },
                 .attachFile = [this] { ++attachFiles; },
                 .attachDiagnostics = [this] { ++attachDiagnostics; },
                 .pasteImage = [this] { ++pastes; },
                 .removeAttachment = [this](const std::string& id) { removed.push_back(id); },
                 .typing = [this](const std::string& t) { typed.push_back(t); },
                 .prefill = [this](const std::string& t) { prefilled.push_back(t); }}));
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    column->pack_start(*Gtk::manage(new Gtk::Label("chat")), Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*panel, Gtk::PACK_SHRINK);
    inputs.hint = "Type a message…";
    inputs.sendLabel = "Send";
    panel->update(inputs);
    window = showInAppLook(*column, false, false, css);
  }
  // The buffer's reference goes last, after the window is closed and pending events are handled,
  // because the composer's destructor still disconnects its handler from the buffer.
  ~SupportComposerTest() override {
    if (window) closeWindow(window);
    pumpPending();
    g_object_unref(buffer);
  }
  std::string text() const {
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(buffer, &s, &e);
    gchar* raw = gtk_text_buffer_get_text(buffer, &s, &e, FALSE);
    std::string out = raw;
    g_free(raw);
    return out;
  }
  // The chat's part: can send follows the text (and the attachments), as the screen computes it.
  void typeInto(const std::string& typedText) {
    // Clicks only when the field lacks the focus: a click would also move the cursor, and a second
    // piece of text could land in the wrong place.
    if (!panel->composer().field().has_focus()) {
      ASSERT_TRUE(clickWidget(panel->composer().field()));
    }
    // A failed ASSERT_TRUE ends only this helper; the calling test runs on.
    ASSERT_TRUE(typeText(panel->composer().field(), typedText));
    // Looks for the piece anywhere in the text, since the buffer may hold an earlier one: "world"
    // is typed after "hello" and a line break.
    ASSERT_TRUE(pumpUntil([&] { return text().find(typedText) != std::string::npos; }));
  }
  // Sets canSend by hand; nothing here derives it from the text. Other fields keep what the test
  // set before.
  void refresh(bool canSend) {
    inputs.canSend = canSend;
    panel->update(inputs);
  }
  bool press(const std::string& keys) { return pressKeys(panel->composer().field(), keys); }

  // Declared first, so the display exists before the constructor body builds a widget and is
  // destroyed after the window.
  PrivateDisplay display;
  GtkTextBuffer* buffer = nullptr;
  SupportComposerPanel* panel = nullptr;
  SupportComposerInputs inputs;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<TestWindow> window;
  std::vector<std::string> sent, removed, typed, prefilled;
  int attachFiles = 0, attachDiagnostics = 0, pastes = 0;
};

// Walks one draft through Enter with send off, Shift+Enter with send on, Enter with send on, and
// Enter during a send.
TEST_F(SupportComposerTest, EnterSendsOnlyWhenSendIsOnAndShiftEnterBreaksTheLine) {
  ASSERT_NE(window, nullptr);
  // Blanks: Send is off, Enter is the field's own line break.
  typeInto("   ");
  refresh(false);
  ASSERT_TRUE(press("Return"));
  ASSERT_TRUE(pumpUntil([&] { return text() == "   \n"; }));
  EXPECT_TRUE(sent.empty());

  gtk_text_buffer_set_text(buffer, "", -1);
  typeInto("hello");
  refresh(true);
  ASSERT_TRUE(press("shift+Return"));
  ASSERT_TRUE(pumpUntil([&] { return text() == "hello\n"; }));
  EXPECT_TRUE(sent.empty()) << "Shift+Enter never sends";
  typeInto("world");
  ASSERT_TRUE(press("Return"));
  ASSERT_TRUE(pumpUntil([&] { return sent.size() == 1u; }));
  // The inner line break is the one from Shift+Enter; the Enter that sent left none.
  EXPECT_EQ(sent[0], "hello\nworld");
  // Gives a stray line break the time to arrive before the field is checked for being empty.
  pumpPending();
  EXPECT_EQ(text(), "") << "the emptied composer takes no line break";
  EXPECT_FALSE(typed.empty());
  // The last report is empty because clearing the buffer on send counts as a change too.
  EXPECT_EQ(typed.back(), "");

  // While sending, Enter sends nothing and the field takes no input.
  inputs.sending = true;
  // Passes canSend as true on purpose: sending alone must hold Enter back.
  refresh(true);
  ASSERT_TRUE(press("Return"));
  pumpPending();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(panel->composer().field().get_editable());
  EXPECT_TRUE(panel->composer().sendButton().spinning());
}

// Both effects of one key press are checked: the image callback ran, and the field still got the
// key and pasted the text.
TEST_F(SupportComposerTest, CtrlVAsksForAnImageAndStillPastesText) {
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(seedXClipboard(display.name(), "pasted words"));
  ASSERT_TRUE(clickWidget(panel->composer().field()));
  ASSERT_TRUE(press("ctrl+v"));
  ASSERT_TRUE(pumpUntil([&] { return text() == "pasted words"; }));
  EXPECT_EQ(pastes, 1);

  inputs.sending = true;
  refresh(false);
  ASSERT_TRUE(press("ctrl+v"));
  pumpPending();
  EXPECT_EQ(pastes, 1) << "nothing is attached while sending";
}

TEST_F(SupportComposerTest, ButtonsFollowTheAttachmentsAndTheCollecting) {
  ASSERT_NE(window, nullptr);
  auto& composer = panel->composer();
  struct Case {
    const char* name;
    bool sending, collecting, full;
    bool fileOn, diagnosticsOn;
    const char* diagnosticsTip;
  };
  // The row with five pending tells the two buttons apart: a full set turns off the file button
  // alone, while collecting and sending turn off both.
  const Case cases[] = {
      {"idle", false, false, false, true, true, "Attach diagnostics"},
      {"five pending", false, false, true, false, true, "Attach diagnostics"},
      {"collecting", false, true, false, false, false, "Collecting diagnostics…"},
      {"sending", true, false, false, false, false, "Attach diagnostics"},
  };
  for (const auto& c : cases) {
    inputs.sending = c.sending;
    inputs.collectingDiagnostics = c.collecting;
    inputs.attachmentsFull = c.full;
    panel->update(inputs);
    EXPECT_EQ(composer.attachFileButton().hasAction(), c.fileOn) << c.name;
    EXPECT_EQ(composer.attachDiagnosticsButton().hasAction(), c.diagnosticsOn) << c.name;
    EXPECT_EQ(composer.attachDiagnosticsButton().get_tooltip_text(), c.diagnosticsTip) << c.name;
    EXPECT_EQ(composer.attachFileButton().get_tooltip_text(), "Attach a file") << c.name;
  }
  // A fresh value clears the sending flag left by the table's last case, which would keep both
  // buttons off.
  inputs = {.hint = "Type a message…", .sendLabel = "Send"};
  for (int i = 0; i < 5; ++i) inputs.pendingAttachments.push_back(pendingFile("a" + std::to_string(i), "file", "f.txt"));
  inputs.attachmentsFull = true;
  panel->update(inputs);
  ASSERT_TRUE(pumpUntil([&] { return composer.attachDiagnosticsButton().get_mapped(); }));
  // This click goes first to show that clicks do reach the row. The zero count for the file button
  // then comes from its missing action.
  ASSERT_TRUE(clickWidget(composer.attachDiagnosticsButton()));
  ASSERT_TRUE(pumpUntil([&] { return attachDiagnostics == 1; }));
  ASSERT_TRUE(clickWidget(composer.attachFileButton()));
  pumpPending();
  EXPECT_EQ(attachFiles, 0);
}

TEST_F(SupportComposerTest, TheStripShowsTilesAndTheProgressOfAnUpload) {
  ASSERT_NE(window, nullptr);
  // The first file has no name, so its caption is expected to be its type, "video".
  inputs.pendingAttachments = {pendingFile("v1", "video", std::nullopt), pendingFile("d1", "file", "report-of-today.log")};
  inputs.uploading = true;
  inputs.uploadProgress = 0.0;
  panel->update(inputs);
  ASSERT_NE(panel->strip(), nullptr);
  ASSERT_EQ(panel->strip()->tiles().size(), 2u);
  ASSERT_NE(panel->strip()->tiles()[0]->fileTile(), nullptr);
  EXPECT_EQ(panel->strip()->tiles()[0]->fileTile()->iconName(), "movie");
  EXPECT_EQ(panel->strip()->tiles()[0]->fileTile()->caption(), "video");
  EXPECT_EQ(panel->strip()->tiles()[1]->fileTile()->iconName(), "insert_drive_file");
  ASSERT_NE(panel->strip()->progressTile(), nullptr);
  // canSend was never set here, so Send stays off even with files pending.
  EXPECT_FALSE(panel->composer().sendButton().enabled());
  inputs.uploadProgress = 0.6;
  panel->update(inputs);
  // The update built a new strip, so it is fetched from the panel again; a pointer kept from
  // before would be dead.
  ASSERT_NE(panel->strip()->progressTile(), nullptr);
  EXPECT_EQ(panel->strip()->progressTile()->progress(), 0.6);
  shootWindow(*window, "support-composer", "composer-strip-uploading-light-en", std::chrono::milliseconds(300), 5000);

  // Clicks the second tile, so the id "d1" proves that each close button carries the id of its own
  // file.
  ASSERT_TRUE(clickWidget(panel->strip()->tiles()[1]->removeButton()));
  ASSERT_TRUE(pumpUntil([&] { return removed.size() == 1u; }));
  EXPECT_EQ(removed[0], "d1");

  inputs.uploading = false;
  inputs.uploadProgress.reset();
  panel->update(inputs);
  ASSERT_NE(panel->strip(), nullptr);
  EXPECT_EQ(panel->strip()->progressTile(), nullptr) << "the tile goes when the upload ends";

  inputs.sending = true;
  panel->update(inputs);
  // The update replaced the tiles, and a new button can be clicked only once it is mapped.
  ASSERT_TRUE(pumpUntil([&] { return panel->strip()->tiles()[1]->removeButton().get_mapped(); }));
  // The click's result is not checked, since the button has no action now; the count below
  // decides.
  clickWidget(panel->strip()->tiles()[1]->removeButton());
  pumpPending();
  EXPECT_EQ(removed.size(), 1u) << "nothing is removed while sending";
}

TEST_F(SupportComposerTest, TopicsPrefillAndAQuestionTintsTheBorder) {
  ASSERT_NE(window, nullptr);
  inputs.quickTopics = {{"Can't connect", "Can't connect"}, {"It's slow", "It's slow"}};
  panel->update(inputs);
  ASSERT_EQ(panel->topicChips().size(), 2u);
  // The chips are new after the update, and GTK reports a width of 1 until a widget is laid out,
  // so the test waits for a real size before it clicks.
  ASSERT_TRUE(pumpUntil([&] { return panel->topicChips()[1]->get_mapped() && panel->topicChips()[1]->get_allocated_width() > 1; }));
  shootWindow(*window, "support-composer", "composer-topics-light-en", std::chrono::milliseconds(300), 5000);
  ASSERT_TRUE(clickWidget(*panel->topicChips()[1]));
  ASSERT_TRUE(pumpUntil([&] { return prefilled.size() == 1u; }));
  EXPECT_EQ(prefilled[0], "It's slow");
  // The prefill callback here only records the text and leaves the buffer empty, so the hint must
  // still be there.
  EXPECT_TRUE(panel->composer().hintShown());
  EXPECT_EQ(panel->composer().hintText(), "Type a message…");
  // Kept as a copy, because the next update changes the look it comes from.
  const auto plainBorder = panel->composer().frame().look().outline;

  inputs.question = true;
  inputs.hint = "Reply to the AI assistant…";
  panel->update(inputs);
  EXPECT_EQ(panel->composer().hintText(), "Reply to the AI assistant…");
  const AppPalette& palette = paletteOf(panel->composer());
  // The 0.55 repeats kBorderToInverse, which is local to the composer's source; a change there
  // needs the same change here.
  EXPECT_EQ(panel->composer().frame().look().outline, PaletteColour(lerpArgb(palette.border, palette.inverseFill, 0.55)));
  EXPECT_NE(panel->composer().frame().look().outline, plainBorder);
  shootWindow(*window, "support-composer", "composer-topics-question-light-en", std::chrono::milliseconds(300), 5000);

  inputs.sending = true;
  // The update rebuilds the chips without an action, so the click below must leave the count at 1.
  panel->update(inputs);
  ASSERT_TRUE(pumpUntil([&] { return panel->topicChips()[0]->get_mapped(); }));
  clickWidget(*panel->topicChips()[0]);
  pumpPending();
  EXPECT_EQ(prefilled.size(), 1u) << "the chips do not react while sending";
}

}  // namespace
}  // namespace qv::test
