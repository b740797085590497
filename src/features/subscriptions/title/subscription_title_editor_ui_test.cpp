// The rename in place, in a real window on a display of the test's own: xdotool clicks and
// typing against the fake service's note endpoint, the account's list from the same fake, the
// real keyring and the real toasts; and the editor in both themes and languages for review.
#include "features/subscriptions/title/subscription_title_editor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "features/subscriptions/state/subscription_title.h"
#include "features/subscriptions/state/subscriptions_testing.h"
#include "support/app_look.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Gives an empty string while no toast is up, so a test can wait for it to become non-empty.
std::string shownToast() {
  auto entry = currentToastEntry();
  return entry && entry->state ? entry->state->message() : "";
}

// Members are destroyed in reverse order, so the window goes before the account and the display it
// was shown on.
class TitleEditorTest : public ::testing::Test {
 protected:
  // Three kinds of subscription: 11 is named "Home", 12 is left as the fake makes it, and 13
  // belongs to somebody else and has no tariff name. They are handed to the fake before the
  // account starts, so that its first load finds them.
  void SetUp() override {
    resetToastsForTests();
    auto owned = account.subscriptions->subscription(11);
    owned["note"] = "Home";
    auto plain = account.subscriptions->subscription(12);
    auto shared = account.subscriptions->subscription(13);
    shared["is_owner"] = false;
    shared["role"] = "participant";
    shared["tariff_name"] = nullptr;
    account.subscriptions->setSubscriptions(nlohmann::json::array({owned, plain, shared}));
    account.start();
    ASSERT_EQ(test::idsOf(account.list()), (std::vector<std::int64_t>{11, 12, 13}));
  }
  void TearDown() override {
    // A running save holds a pointer to the account's container, so it must end before
    // account.stop(). The editor pointer is null when a test never showed one or has closed its
    // window itself.
    if (editor && editor->lastWork()) async::runUntil(*editor->lastWork(), 30s);
    window.close();
    resetToastsForTests();
    account.stop();
  }

  Subscription listed(std::int64_t id) {
    for (const auto& s : account.list()) {
      if (s.id == id) return s;
    }
    // Throws because the fatal assertions of the test library work only in functions that return
    // nothing.
    throw std::runtime_error("not listed");
  }
  // The editor of the listed subscription, alone in a 480 × 900 window.
  void show(std::int64_t id, bool dark = false, bool russian = false) {
    // The box takes ownership through Gtk::manage below; this raw pointer is good only as long as
    // the window keeps its content.
    editor = new SubscriptionTitleEditor(account.container(), listed(id), {.size = 17, .weight = 700});
    auto* column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(24);
    column->get_style_context()->add_class("qv-background");
    column->pack_start(*Gtk::manage(editor), Gtk::PACK_SHRINK);
    ASSERT_TRUE(window.show(column, dark, russian));
  }
  // The click starts the edit on a later idle, so the helper waits for both the mode and the
  // focus; keys sent earlier would miss the field. A failed ASSERT here leaves the helper, not the
  // test that called it.
  void startEditing() {
    ASSERT_NE(editor->renameButton(), nullptr);
    ASSERT_TRUE(test::clickWidget(*editor->renameButton()));
    ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().editing() && editor->editorState().field().has_focus(); }, 10s));
  }
  // Waits for the field to be empty before typing, so old and new text cannot mix. It does not
  // wait for the new text to arrive: callers do that. An empty argument just clears the field.
  void retype(const std::string& text) {
    ASSERT_TRUE(test::pressKeys(editor->editorState().field(), "ctrl+a BackSpace"));
    ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text().empty(); }, 10s));
    if (!text.empty()) {
      ASSERT_TRUE(test::typeText(editor->editorState().field(), text));
    }
  }
  std::size_t notesSent(std::int64_t id) { return account.subscriptions->noteRequestsOf(id).size(); }

  test::PrivateDisplay display;
  test::SubscriptionsRig account;
  test::LookWindow window{"subscription-title"};
  SubscriptionTitleEditor* editor = nullptr;
};

TEST_F(TitleEditorTest, ThePencilIsTheOwnersAndTheTitlesFollowTheRules) {
  show(13);
  EXPECT_EQ(editor->titleText(), "Shared subscription");
  EXPECT_EQ(editor->renameButton(), nullptr) << "no rename of somebody else's subscription";

  // Changes a local copy and hands it to the editor directly, so the title is checked without the
  // list or the service.
  auto shared = listed(13);
  shared.tariffName = "Family";
  editor->setSubscription(shared);
  EXPECT_EQ(editor->titleText(), "Family");

  Subscription guest;
  guest.id = -3;
  guest.note = "   ";
  // A guest link has a negative id and the title drops the sign: -3 reads as 3. The blank note
  // must be passed over to get that far.
  EXPECT_EQ(subscriptionTitle(guest, AppLanguage::en), "My subscription 3") << "a note of blanks is no title";
  EXPECT_EQ(subscriptionTitle(guest, AppLanguage::ru), "Моя подписка 3");
  Subscription bare;
  bare.id = 7;
  EXPECT_EQ(subscriptionTitle(bare, AppLanguage::en), "Subscription #7");
  bare.email = "ivan@example.com";
  EXPECT_EQ(subscriptionTitle(bare, AppLanguage::en), "ivan@example.com");
}

TEST_F(TitleEditorTest, TypingIsCappedEscapeLeavesAndTheSameNameSendsNothing) {
  show(11);
  EXPECT_EQ(editor->titleText(), "Home");
  startEditing();
  EXPECT_EQ(editor->editorState().field().get_text(), "Home") << "the note to edit";
  EXPECT_EQ(editor->hint().get_text(), "ivan@example.com") << "the title without a note";
  EXPECT_FALSE(editor->hint().get_visible()) << "no hint over a name";
  int from = -1;
  int to = -1;
  ASSERT_TRUE(editor->editorState().field().get_selection_bounds(from, to));
  // Positions 0 to 4 span the four letters of "Home".
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(0, 4)) << "all of it selected";

  // Fourteen letters are sent; the field keeps a to l and drops m and n.
  retype("abcdefghijklmn");
  ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text().size() >= 12; }, 10s));
  // The condition is never true, so this simply runs the event loop for 100 ms. Without it the
  // check could pass before the 13th key had arrived.
  test::pumpUntil([] { return false; }, 100ms);  // the last two keys have had their chance
  EXPECT_EQ(editor->editorState().field().get_text(), "abcdefghijkl") << "a 13th character cannot be typed";

  ASSERT_TRUE(test::pressKeys(editor->editorState().field(), "Escape"));
  ASSERT_TRUE(test::pumpUntil([&] { return !editor->editorState().editing(); }, 10s));
  EXPECT_EQ(editor->titleText(), "Home");

  startEditing();
  // Trimming starts at index 2 and ends at 5, which leaves the four letters of the present name.
  retype("  Home ");
  ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text() == "  Home "; }, 10s));
  ASSERT_TRUE(test::pressKeys(editor->editorState().field(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return !editor->editorState().editing(); }, 10s));
  // The field closes after a successful save as well, so the count is what proves that no request
  // went out.
  EXPECT_EQ(notesSent(11), 0u) << "the same name after trimming";
}

TEST_F(TitleEditorTest, ASavedNameReachesTheListAndBlanksClearIt) {
  show(11);
  startEditing();
  retype(" Work ");
  ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text() == " Work "; }, 10s));
  // The edit row is laid out a frame after it shows: a click before lands nowhere.
  ASSERT_TRUE(test::pumpUntil([&] { return editor->saveButton().get_allocated_width() >= 36; }, 10s));
  ASSERT_TRUE(test::clickWidget(editor->saveButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return !editor->editorState().editing(); }, 20s))
      << editor->saveButton().pressCount() << " presses";
  // The blanks around the name are gone on the wire too; at() throws if no request was recorded,
  // which fails the test.
  EXPECT_EQ(account.subscriptions->noteRequestsOf(11).at(0), (nlohmann::json{{"note", "Work"}}));
  EXPECT_EQ(listed(11).note, "Work") << "the list took it without a reload";
  EXPECT_EQ(editor->titleText(), "Work");

  startEditing();
  retype("   ");
  ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text() == "   "; }, 10s));
  ASSERT_TRUE(test::pressKeys(editor->editorState().field(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return !editor->editorState().editing(); }, 20s));
  // Three blanks trim to nothing, and the service must get null rather than an empty string. This
  // is the second request, hence index 1.
  EXPECT_EQ(account.subscriptions->noteRequestsOf(11).at(1), (nlohmann::json{{"note", nullptr}}));
  EXPECT_EQ(listed(11).note, std::nullopt);
  EXPECT_EQ(editor->titleText(), "ivan@example.com") << "the title falls back to the e-mail";
}

TEST_F(TitleEditorTest, ARefusedOrFailedSaveKeepsTheTextWithAFailureToast) {
  // Two roads to a failed save: a 200 whose body says no gives the generic text, while a 500
  // arrives as an exception and gets the text made from it.
  const struct {
    const char* what;
    test::Reply reply;
    std::string toast;
  } cases[] = {
      {"refused", test::Reply::json(200, R"({"success": false, "note": "Home"})"), "Something went wrong. Please try again."},
      {"failed", test::Reply::json(500, R"({"detail":"down"})"),
       "Something went wrong on our side. We're on it — please try again later."},
  };
  show(11);
  for (const auto& c : cases) {
    // Clears the toast of the round before, which would otherwise satisfy the wait below at once.
    resetToastsForTests();
    account.subscriptions->answerNoteWith(c.reply);
    // The first failure leaves the field open and the second round goes on in it, so the pencil is
    // clicked only once.
    if (!editor->editorState().editing()) startEditing();
    retype("Cottage");
    ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text() == "Cottage"; }, 10s)) << c.what;
    ASSERT_TRUE(test::pressKeys(editor->editorState().field(), "Return"));
    ASSERT_TRUE(test::pumpUntil([&] { return !shownToast().empty(); }, 20s)) << c.what;
    EXPECT_EQ(shownToast(), c.toast) << c.what;
    EXPECT_EQ(currentToastEntry()->state->tone(), QuToastTone::failure) << c.what;
    EXPECT_TRUE(editor->editorState().editing()) << c.what;
    EXPECT_FALSE(editor->editorState().saving()) << c.what;
    EXPECT_EQ(editor->editorState().field().get_text(), "Cottage") << c.what;
    EXPECT_EQ(listed(11).note, "Home") << c.what << ": the list is unchanged";
  }
}

TEST_F(TitleEditorTest, ASaveEndingAfterTheEditorLeftStillUpdatesTheList) {
  account.subscriptions->answerNoteWith([] {
    // The body carries no "success" at all, and the name is still expected in the list.
    auto reply = test::Reply::json(200, "{}");
    // Long enough for the test to see the spinner and close the window while the answer is on its
    // way.
    reply.delay = 600ms;
    return reply;
  }());
  show(12);
  startEditing();
  retype("Dacha");
  ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text() == "Dacha"; }, 10s));
  ASSERT_TRUE(test::pressKeys(editor->editorState().field(), "Return"));
  // The spinner proves that the save has begun; closing the window before that would test nothing.
  ASSERT_TRUE(test::pumpUntil([&] { return editor->showingSpinner(); }, 10s));
  EXPECT_FALSE(editor->editorState().field().get_editable()) << "read-only while saving";
  EXPECT_FALSE(editor->cancelButton().get_sensitive());
  // Copied out first, because closing the window destroys the editor and the future it holds.
  auto saving = *editor->lastWork();
  window.close();
  // The pointer would dangle now, and TearDown() looks at it.
  editor = nullptr;
  async::runUntil(saving, 30s);
  EXPECT_EQ(listed(12).note, "Dacha");
  EXPECT_EQ(shownToast(), "");
}

// Runs the fixture's setup once for each look, which brings the theme and the language.
class TitleEditorLook : public TitleEditorTest, public ::testing::WithParamInterface<test::Look> {};

TEST_P(TitleEditorLook, DisplayAndEditModes) {
  const test::Look& look = GetParam();
  ASSERT_TRUE(test::useAppFonts());
  show(11, look.dark, look.russian);
  // One line of text and a button: a small shot.
  window.shoot(fmt::format("title-display-{}", look.name), 3000);
  startEditing();
  retype("Work");
  ASSERT_TRUE(test::pumpUntil([&] { return editor->editorState().field().get_text() == "Work"; }, 10s));
  window.shoot(fmt::format("title-edit-{}", look.name), 3000);
  retype("");
  // Mapped, not merely visible: the visible flag says what was asked for, while a mapped widget is
  // on the screen and can be in the picture.
  ASSERT_TRUE(test::pumpUntil([&] { return editor->hint().get_mapped(); }, 10s)) << "the hint over the empty field";
  EXPECT_EQ(editor->hint().get_text(), "ivan@example.com");
  window.shoot(fmt::format("title-hint-{}", look.name), 3000);
  EXPECT_EQ(editor->saveButton().get_tooltip_text(), look.russian ? "Сохранить" : "Save");
  EXPECT_EQ(editor->cancelButton().get_tooltip_text(), look.russian ? "Отмена" : "Cancel");
  int w = 0;
  int h = 0;
  // Reads the requested size, which does not depend on how the theme or the row stretches the
  // button.
  editor->saveButton().surface().get_size_request(w, h);
  EXPECT_EQ(w, 36);
  EXPECT_EQ(h, 32);
  // Leaves by Escape, so no save is under way when the test ends.
  ASSERT_TRUE(test::pressKeys(editor->editorState().field(), "Escape"));
  ASSERT_TRUE(test::pumpUntil([&] { return !editor->editorState().editing(); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Themes, TitleEditorLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
