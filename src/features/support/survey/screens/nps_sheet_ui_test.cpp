// The survey sheet in a real window over the fake service: its stages as a person sees them,
// clicked and typed through the X server, in both palettes and languages.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/window.h>

#include "features/support/survey/nps_offer.h"
#include "features/support/survey/screens/nps_sheet.h"
#include "features/support/survey/screens/survey_texts.h"
#include "service/api/signed_in_testing.h"
#include "support/app_look.h"
#include "support/fake_service/fake_surveys.h"
#include "support/gtk_test.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeSurveys;

// Members are built from the top down and destroyed in reverse, so the private display exists
// before the service and the window and outlives both. The list of exits is declared ahead of the
// service because the override inside it writes there through the captured pointer.
class NpsSheetTest : public testing::Test {
 protected:
  // The current toast is reached through a free function and not through the fixture, so one left
  // by an earlier test could satisfy a later wait for a toast.
  NpsSheetTest() { resetToastsForTests(); }
  ~NpsSheetTest() override {
    // The window closes first, while the container the sheet was opened with still runs. The final
    // pump lets whatever both shutdowns queued run before the members are destroyed.
    window.close();
    fx.container.stop();
    test::pumpPending();
  }
  // A page in the window, and the sheet opened over it.
  void open(int preset, const test::Look& look = test::kEveryLook[0]) {
    ASSERT_TRUE(test::useAppFonts());
    page = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    ASSERT_TRUE(window.show(page, look.dark, look.russian));
    // The page has to be in a shown window by now, since the sheet opens over the page it is
    // given. The future is kept because its readiness is how the tests learn that the sheet has
    // ended and its exit has been acted on.
    opening = openNpsSurvey(*page, *fx.container, preset);
    ASSERT_TRUE(test::waitForModalContent<NpsSheet>()) << "the sheet never opened";
  }
  // Searches the toplevel afresh on each call, because the sheet is a descendant of the same
  // window as the page and comes and goes during a test. The result is null before it opens and
  // after it closes, so helpers that dereference it need an open sheet.
  NpsSheet* sheet() {
    auto* top = Glib::wrap(window->window());
    return top ? test::findDescendant<NpsSheet>(*top) : nullptr;
  }
  NpsSheetController& controller() { return sheet()->controller(); }
  // Says only that no score is on its way, which also holds before one was ever sent. Tests that
  // need a particular outcome pair it with a check of the score, the failure flag or the sent
  // score.
  bool settled() { return !controller().scoreSubmissionRunning(); }
  // Every switch of the sheet at rest, so that a click lands where a person would see it.
  static bool switching(Gtk::Widget& root) {
    // The walk goes through all nested containers, because a switch inside another one can still
    // be fading when the outer one has finished.
    if (auto* sw = dynamic_cast<SurveySwitch*>(&root); sw && sw->get_transition_running()) return true;
    if (auto* box = dynamic_cast<Gtk::Container*>(&root))
      for (auto* child : box->get_children())
        if (switching(*child)) return true;
    return false;
  }
  // A missing sheet counts as not at rest, so the wait also covers the time before it can be
  // found.
  bool atRest() { return test::pumpUntil([&] { return sheet() && !switching(*sheet()); }, 5s); }
  template <class F>
  bool until(F done, std::chrono::milliseconds within = 20s) {
    return test::pumpUntil(done, within);
  }

  // Hover and clicks move the pointer: on a display of its own no other test's window is in the way.
  test::PrivateDisplay display{"800x1000x24"};
  std::vector<SheetExit> exits;
  test::SignedInService fx{
      true, {npsSurveyExitsProvider.overrideWithValue(NpsSurveyExits([this](SheetExit e) { exits.push_back(e); }))}, "qv-nps-sheet-"};
  FakeSurveys surveys{fx.service};
  test::LookWindow window{"survey"};
  Gtk::Box* page = nullptr;
  async::Future<void> opening;
};

TEST_F(NpsSheetTest, TheFormSwitchesLabelTitleAndDetailsWithThePickedScore) {
  // Questions are set before the sheet opens, so that the reply to the first score can already
  // bring them.
  surveys.setQuestions({FakeSurveys::question(1, "connection_speed", "", "Скорость подключения"),
                        FakeSurveys::question(2, "pricing", "Price", "Цена")});
  open(0);
  ASSERT_TRUE(until([&] { return controller().stage() == NpsStage::answering; }));
  auto* form = sheet()->form();
  ASSERT_TRUE(form);
  // Without a score the switch holds the end labels under the key "ends"; a pick of N replaces
  // them under "score-N".
  EXPECT_EQ(form->underStars().key(), "ends");
  ASSERT_TRUE(test::clickWidget(form->stars().target(3)));
  ASSERT_TRUE(until([&] { return controller().score() == 3; }));
  EXPECT_EQ(form->underStars().key(), "score-3");
  ASSERT_TRUE(form->followUpBlock());
  EXPECT_EQ(form->followUpBlock()->title().plainText(), "What should we improve?");
  // The title follows the pick locally and was checked at once, while the detail rows need the
  // service's answer, hence this wait before they are counted.
  ASSERT_TRUE(until([&] { return settled(); }));
  EXPECT_EQ(form->followUpBlock()->details().key(), "details");
  ASSERT_EQ(form->followUpBlock()->rows().size(), 2u);
  window.shoot("sheet-form-details");

  // With the reply to the next score held back, whatever changes after the click on 5 must come
  // from the form itself. Opening the gate later checks that the reply does not bring the details
  // back.
  test::ReplyGate gate;
  surveys.holdNext(FakeSurveys::kScorePath, gate);
  ASSERT_TRUE(test::clickWidget(form->stars().target(5)));
  ASSERT_TRUE(until([&] { return controller().score() == 5; }));
  EXPECT_EQ(form->underStars().key(), "score-5");
  EXPECT_EQ(form->followUpBlock()->title().plainText(), "What do you like most?");
  EXPECT_EQ(form->followUpBlock()->details().key(), "none") << "5 hides the details at once";
  gate.open();
  ASSERT_TRUE(until([&] { return settled(); }));
  EXPECT_EQ(form->followUpBlock()->details().key(), "none") << "the service asks no details for 5";
}

TEST_F(NpsSheetTest, HoveringShowsTheHoveredStarsAndAPickPopsThemInTurn) {
  open(0);
  ASSERT_TRUE(until([&] { return controller().stage() == NpsStage::answering; }));
  StarRow& stars = sheet()->form()->stars();
  // A target measures at least 40 a side, so the point 20, 20 lies inside it whatever the star's
  // size.
  ASSERT_TRUE(test::movePointerTo(GTK_WIDGET(stars.target(4).gobj()), 20, 20));
  ASSERT_TRUE(until([&] { return stars.hovered() == 4; }));
  EXPECT_TRUE(stars.star(4).filled());
  EXPECT_FALSE(stars.star(5).filled());
  ASSERT_TRUE(test::clickWidget(stars.target(4)));
  ASSERT_TRUE(until([&] { return controller().score() == 4; }));
  // One tap raises the counter once. The hover is cleared by the tap although the pointer still
  // rests on the star, so the row now shows the picked value.
  EXPECT_EQ(stars.popCounter(), 1);
  EXPECT_EQ(stars.hovered(), 0);
  // The stars pop one after another, so at this moment some may have popped and others may still
  // be waiting; either state proves that the tap reached them.
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(stars.star(k).state().popPending() || stars.star(k).state().pops() == 1) << k;
}

TEST_F(NpsSheetTest, TheCounterShowsFromFourHundredAndTypingStopsAtFiveHundred) {
  open(5);
  ASSERT_TRUE(until([&] { return sheet()->comment() != nullptr; }));
  LimitedTextField& field = *sheet()->comment();
  PaletteLabel& counter = sheet()->form()->followUpBlock()->counter();
  // What is left is 500 minus the length: 400 leaves 100 and shows the counter, 399 leaves 101 and
  // keeps it empty, and 480 leaves 20 in the warning colour.
  struct Step {
    std::size_t length;
    const char* shown;
    bool warning;
  } steps[] = {{399, "", false}, {400, "100 left", false}, {480, "20 left", true}};
  for (const auto& s : steps) {
    field.setText(std::string(s.length, 'a'));
    EXPECT_EQ(counter.plainText(), s.shown) << s.length;
    EXPECT_EQ(counter.textStyle().colour == PaletteColour(&AppPalette::warning), s.warning) << s.length;
  }
  // One unit is free, so of the two typed letters "b" fills the field and "c" has to be refused.
  field.setText(std::string(499, 'a'));
  field.view().grab_focus();
  // The letters go in where the cursor stands, and the expected text has them at the end.
  field.view().get_buffer()->place_cursor(field.view().get_buffer()->end());
  ASSERT_TRUE(test::typeText(field.view(), "bc"));
  ASSERT_TRUE(until([&] { return field.units() == 500; }));
  // The wait above is already met by "b" alone. The extra 100 ms gives "c" time to arrive, so that
  // its refusal is really tested.
  test::pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(field.units(), 500u) << "a 501st character is not typed";
  EXPECT_EQ(field.text(), std::string(499, 'a') + "b");
  // A character of two UTF-16 units does not fit in the last one, and is not split into it.
  field.setText(std::string(499, 'a'));
  // The interactive insert takes the path of user input, unlike setText. The emoji would make 499
  // + 2 = 501 units, so the text stays as it was.
  field.view().get_buffer()->insert_interactive_at_cursor("\xF0\x9F\x98\x80", true);
  EXPECT_EQ(field.text(), std::string(499, 'a'));
  // Three units are free: the first emoji brings the field to 499, and the second would need 501.
  field.setText(std::string(497, 'a'));
  field.view().get_buffer()->insert_interactive_at_cursor("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true);
  EXPECT_EQ(field.units(), 499u) << "the second pair is left out whole";
  window.shoot("sheet-comment-counter");
}

TEST_F(NpsSheetTest, AFailedScoreOffersRetryAndSendShowsTheThanksByCategory) {
  // Set before opening, because the preset score of 2 is submitted without any click.
  surveys.failNext(FakeSurveys::kScorePath, test::Reply::json(500, R"({"detail":"down"})"));
  open(2);
  ASSERT_TRUE(until([&] { return controller().scoreFailed(); }));
  ScoreNotSentRow& row = sheet()->form()->notSent();
  EXPECT_TRUE(row.get_visible());
  window.shoot("sheet-score-not-sent");
  ASSERT_TRUE(test::clickWidget(row.retry()));
  // The failure flag alone could be clear while the retry is still running, so the wait also asks
  // for no submission in flight and for 2 as the score that got through.
  ASSERT_TRUE(until([&] { return !controller().scoreFailed() && settled() && controller().sentScore() == 2; }));
  EXPECT_FALSE(row.get_visible());
  // The spaces at both ends check the trimming: the service must receive the bare words.
  sheet()->comment()->setText("  Drops at night  ");
  ASSERT_TRUE(test::clickWidget(sheet()->form()->followUpBlock()->sendButton()));
  ASSERT_TRUE(until([&] { return controller().stage() == NpsStage::thanks; }));
  EXPECT_EQ(surveys.comments(), std::vector<std::string>{"Drops at night"});
  // The stage changes in the controller before the view need be in the sheet, so this first lookup
  // may give null and the next line repeats it until the view is there.
  auto* thanks = test::findDescendant<NpsThanksView>(*sheet());
  ASSERT_TRUE(until([&] { return (thanks = test::findDescendant<NpsThanksView>(*sheet())) != nullptr; }));
  EXPECT_EQ(thanks->text(), "Sorry it's not all smooth. Message our support — we'll sort it out.");
  window.shoot("sheet-thanks-support");
  ASSERT_EQ(thanks->buttons().size(), 2u);
  // A click during the crossfade could miss the button, so the switches must come to rest first.
  ASSERT_TRUE(until([&] { return !switching(*sheet()); }));
  ASSERT_TRUE(test::clickWidget(*thanks->buttons()[0]));  // Message support
  ASSERT_TRUE(until([&] { return opening.isReady(); }));
  EXPECT_EQ(exits, std::vector<SheetExit>{SheetExit::support}) << "the support tab once the sheet has closed";
  EXPECT_EQ(surveys.completes(), 1u) << "finished by Send, not completed again";
  EXPECT_EQ(fx.container->read(npsOfferProvider.notifier())->withdrawn(), true);
}

TEST_F(NpsSheetTest, ClosingWithoutAScoreDismissesAndAfterOneCompletesWithAThanksToast) {
  open(0);
  ASSERT_TRUE(until([&] { return controller().stage() == NpsStage::answering; }));
  ASSERT_TRUE(test::pressKeys(*sheet(), "Escape"));
  ASSERT_TRUE(until([&] { return opening.isReady(); }));
  // The sheet's future may be ready before the dismissal reaches the service, so the request gets
  // a wait of its own.
  ASSERT_TRUE(until([&] { return surveys.dismisses() == 1; }));

  // Both halves share one fake service and one window: the survey is set open again and the old
  // page closed before a new page and sheet are shown.
  surveys.setClosed(false);
  window.close();
  open(4);
  ASSERT_TRUE(until([&] { return settled(); }));
  ASSERT_TRUE(test::pressKeys(*sheet(), "Escape"));
  ASSERT_TRUE(until([&] { return opening.isReady(); }));
  ASSERT_TRUE(until([&] { return surveys.completes() == 1; }));
  // Both the entry and its state can be null until the toast is built, and the message is read
  // through both of them.
  ASSERT_TRUE(until([&] { return currentToastEntry() && currentToastEntry()->state; }));
  EXPECT_EQ(currentToastEntry()->state->message(), "Thanks for rating us!");
}

TEST_F(NpsSheetTest, ASurveyClosedElsewhereShowsTheClosedView) {
  // The service has to report the survey as closed before the sheet asks for it. The stage and the
  // view are then awaited separately, as the view follows the stage.
  surveys.setClosed(true);
  open(0);
  ASSERT_TRUE(until([&] { return controller().stage() == NpsStage::gone; }));
  ASSERT_TRUE(until([&] { return test::findDescendant<NpsClosedView>(*sheet()) != nullptr; }));
  window.shoot("sheet-closed");
}

TEST(DetailRowLayout, StarsGoBesideTheTextFrom440AndUnderItBelow) {
  ASSERT_TRUE(test::useAppFonts());
  // The two widths lie on either side of the limit: 440 is the first that counts as wide.
  for (const int width : {430, 440}) {
    test::LookWindow window{"survey"};
    auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    auto* row = Gtk::manage(new DetailRow("speed", "Connection speed", 3, [](int) {}));
    row->set_size_request(width, -1);
    // Aligned to the start, the row keeps its requested width instead of stretching across the 480
    // of the window, which would make both cases wide.
    row->set_halign(Gtk::ALIGN_START);
    box->pack_start(*row, Gtk::PACK_SHRINK);
    ASSERT_TRUE(window.show(box, false, false, 480, 200));
    ASSERT_TRUE(test::pumpUntil([&] { return row->wide() == (width >= 440); }));
    // A row starts out as not wide, so at 430 the wait above can pass at once; this pause lets the
    // allocation place the stars.
    test::pumpUntil([] { return false; }, 100ms);
    // In the narrow layout the stars are a direct child of the row; in the wide one they have
    // another parent.
    EXPECT_EQ(row->stars().get_parent() == row, width < 440) << width;
    window.shoot(fmt::format("detail-row-{}", width), 2000);
  }
}

class NpsSheetLook : public NpsSheetTest, public testing::WithParamInterface<test::Look> {};

TEST_P(NpsSheetLook, EachStageInTheLook) {
  const test::Look look = GetParam();
  surveys.setQuestions({FakeSurveys::question(1, "connection_stability", "Connection stability", "Стабильность"),
                        FakeSurveys::question(2, "convenience", "Ease of use", "Удобство")});
  open(3, look);
  ASSERT_TRUE(until([&] { return settled() && sheet()->form()->followUpBlock(); }));
  // The answer goes straight to the controller, so that the picture has a rated detail without a
  // click on its stars.
  controller().setAnswer(1, 4);
  window.shoot(fmt::format("sheet-form-{}", look.name));
  ASSERT_TRUE(test::clickWidget(sheet()->form()->stars().target(5)));
  ASSERT_TRUE(until([&] { return controller().score() == 5 && settled(); }));
  // Going from 3 to 5 takes the details away and moves the Send button, so its position is final
  // only once the switches rest.
  ASSERT_TRUE(atRest());
  // Holding the completion keeps the sheet in its sending state long enough to check the spinner
  // and take the picture. The gate's count of 1 shows that the request really arrived.
  test::ReplyGate gate;
  surveys.holdNext(FakeSurveys::kCompletePath, gate);
  // A star's click before must not have left the sheet dragging along with the pointer.
  ASSERT_TRUE(test::clickWidget(sheet()->form()->followUpBlock()->sendButton()));
  ASSERT_TRUE(until([&] { return gate.reached() == 1; }));
  EXPECT_TRUE(sheet()->form()->followUpBlock()->sendButton().showingSpinner());
  window.shoot(fmt::format("sheet-sending-{}", look.name));
  gate.open();
  ASSERT_TRUE(until([&] { return sheet() && test::findDescendant<NpsThanksView>(*sheet()) != nullptr; }));
  window.shoot(fmt::format("sheet-thanks-promoter-{}", look.name));
  auto* thanks = test::findDescendant<NpsThanksView>(*sheet());
  ASSERT_TRUE(atRest());
  ASSERT_TRUE(test::clickWidget(*thanks->buttons()[0]));  // Invite a friend
  ASSERT_TRUE(until([&] { return opening.isReady(); }));
  EXPECT_EQ(exits, std::vector<SheetExit>{SheetExit::referrals});
}

// Runs the whole walk once for each look, which also names the test.
INSTANTIATE_TEST_SUITE_P(Looks, NpsSheetLook, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
