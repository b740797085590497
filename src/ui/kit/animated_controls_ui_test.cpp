// The animated controls in real windows: presses and slides through the X server of a
// private display, rolls caught mid-way on the frame clock, star pops on the virtual clock.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <string>
#include <vector>

#include "platform/async/test_clock.h"
#include "support/gtk_test.h"
#include "support/x_input.h"
#include "ui/kit/x_pointer_test_helpers.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/code_caret_blink.h"
#include "ui/kit/frames.h"
#include "ui/kit/parameter_rules.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

using test::moveTo;
using test::xdo;

// An idle driver alone proves little: before the server delivers a press, the scale and its target
// are both 1 and this already returns true. Callers therefore join it with pressed() so that they
// wait for the event first and the spring second.
bool pressSettled(PressScale& press) {
  return !press.driver().isAnimating() && std::abs(press.scale() - press.targetScale()) < 1e-6;
}

// The size and depth of one surface and the scale it must reach: 200 × 50 at depth 4 loses 2 × 4 /
// 200 = 0.04 and is drawn at 0.96.
struct PressCase {
  int width, height;
  double depth, pressed;
};

TEST(PressScale, APrimaryPressDrawsTheSurfaceAtItsPressedScaleUntilLetGo) {
  test::PrivateDisplay display;
  // Wide enough for the 2000 px surface, which has to be laid out at its full width for its scale
  // to come out right.
  test::TestWindow window{2100, 400};
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  column->set_halign(Gtk::ALIGN_START);
  // One case for each branch of the rule: 8 / 200 is used as it is, 10 / 100 = 0.1 is cut to 0.06,
  // and 8 / 2000 = 0.004 is raised to 0.012.
  const PressCase cases[] = {{200, 50, 4, 0.96}, {100, 100, 5, 0.94}, {2000, 48, 4, 0.988}};
  std::vector<PressScale*> presses;
  std::vector<Gtk::Button*> buttons;
  int clicks = 0;
  for (const auto& c : cases) {
    auto* press = Gtk::manage(new PressScale(c.depth));
    auto* button = Gtk::manage(new Gtk::Button("surface"));
    button->set_size_request(c.width, c.height);
    // The capture by reference outlives this loop, which works because the counter is declared
    // outside it.
    button->signal_clicked().connect([&] { ++clicks; });
    press->setChild(*button);
    press->set_halign(Gtk::ALIGN_START);
    column->pack_start(*press, Gtk::PACK_SHRINK);
    presses.push_back(press);
    buttons.push_back(button);
  }
  window.setChild(GTK_WIDGET(column->gobj()));
  ASSERT_TRUE(window.showAndWait());

  for (std::size_t i = 0; i < presses.size(); ++i) {
    PressScale& press = *presses[i];
    // The pressed scale depends on the allocated width, so a surface stretched by its parent has
    // to fail here and not later with a puzzling scale.
    ASSERT_EQ(press.get_allocated_width(), cases[i].width);
    ASSERT_TRUE(moveTo(press, cases[i].width / 2, cases[i].height / 2));
    ASSERT_TRUE(xdo(press, {"mousedown", "1"}));
    // Both halves are needed: pressed() shows that the event arrived, pressSettled that the spring
    // has come to rest at the new target.
    ASSERT_TRUE(test::pumpUntil([&] { return press.pressed() && pressSettled(press); })) << i;
    EXPECT_NEAR(press.scale(), cases[i].pressed, 1e-6) << i;
    ASSERT_TRUE(xdo(press, {"mouseup", "1"}));
    ASSERT_TRUE(test::pumpUntil([&] { return !press.pressed() && pressSettled(press); })) << i;
    EXPECT_DOUBLE_EQ(press.scale(), 1.0);
  }
  // The wrapper never took the taps from its child.
  ASSERT_TRUE(test::pumpUntil([&] { return clicks == 3; }));

  // A right-button press changes nothing.
  PressScale& first = *presses[0];
  ASSERT_TRUE(moveTo(first, 100, 25));
  ASSERT_TRUE(xdo(first, {"mousedown", "3"}));
  // No change is expected, so there is no condition to wait for. The display is settled and
  // pending work is run before the state is read; otherwise the check could pass just because the
  // press had not arrived yet.
  test::settleDisplay(display.display());
  test::pumpPending();
  EXPECT_FALSE(first.pressed());
  EXPECT_DOUBLE_EQ(first.scale(), 1.0);
  ASSERT_TRUE(xdo(first, {"mouseup", "3"}));

  // A slide of 19 px lets go while the button is still held; 17 px does not.
  ASSERT_TRUE(moveTo(first, 60, 25));
  ASSERT_TRUE(xdo(first, {"mousedown", "1"}));
  ASSERT_TRUE(test::pumpUntil([&] { return first.pressed(); }));
  // 77 − 60 = 17 px, still within kSlop.
  ASSERT_TRUE(moveTo(first, 77, 25));
  test::settleDisplay(display.display());
  test::pumpPending();
  EXPECT_TRUE(first.pressed());
  // The distance counts from where the press began, not from the last position: this move is only
  // 2 px, but 79 − 60 = 19 px exceeds 18.
  ASSERT_TRUE(moveTo(first, 79, 25));
  ASSERT_TRUE(test::pumpUntil([&] { return !first.pressed() && pressSettled(first); }));
  EXPECT_DOUBLE_EQ(first.scale(), 1.0);
  ASSERT_TRUE(xdo(first, {"mouseup", "1"}));

  // Disabled while held: let go at once; disabled, a press does nothing.
  ASSERT_TRUE(xdo(first, {"mousedown", "1"}));
  // The pointer still rests at x = 79 inside the 200 px surface, so the new press needs no move
  // first.
  ASSERT_TRUE(test::pumpUntil([&] { return first.pressed(); }));
  // The two checks below run without pumping, so disabling has to drop the press within the call
  // itself. Only the target is compared, because the spring may still be on its way back.
  first.setEnabled(false);
  EXPECT_FALSE(first.pressed());
  EXPECT_DOUBLE_EQ(first.targetScale(), 1.0);
  // The mouse button is still physically down; it has to come up before the next mousedown can
  // count as a new press.
  ASSERT_TRUE(xdo(first, {"mouseup", "1"}));
  ASSERT_TRUE(xdo(first, {"mousedown", "1"}));
  test::settleDisplay(display.display());
  test::pumpPending();
  EXPECT_FALSE(first.pressed());
  // The last release is handled while the widgets still exist, and no button stays held on the
  // display.
  ASSERT_TRUE(xdo(first, {"mouseup", "1"}));
  test::settleDisplay(display.display());
  test::pumpPending();
}

TEST(PressScale, ReducedMotionIgnoresThePress) {
  test::PrivateDisplay display;
  test::TestWindow window{400, 200};
  auto* scope = Gtk::manage(new ReduceMotionScope(true));
  auto* press = Gtk::manage(new PressScale(4));
  auto* button = Gtk::manage(new Gtk::Button("surface"));
  button->set_size_request(200, 50);
  press->setChild(*button);
  press->set_halign(Gtk::ALIGN_START);
  press->set_valign(Gtk::ALIGN_START);
  scope->add(*press);
  window.setChild(GTK_WIDGET(scope->gobj()));
  ASSERT_TRUE(window.showAndWait());
  ASSERT_TRUE(moveTo(*press, 100, 25));
  ASSERT_TRUE(xdo(*press, {"mousedown", "1"}));
  test::settleDisplay(display.display());
  test::pumpPending();
  // Reduced motion does not merely skip the spring: the press is not tracked at all, so pressed()
  // stays false while the button is down.
  EXPECT_FALSE(press->pressed());
  EXPECT_DOUBLE_EQ(press->scale(), 1.0);
  ASSERT_TRUE(xdo(*press, {"mouseup", "1"}));
  test::settleDisplay(display.display());
  test::pumpPending();
}

// A change of text, its expected direction and its number of cells, which is the length of the
// longer text: "100" to "5" still has three cells, and "1 234,50" has eight with its space and
// comma.
struct RollCase {
  const char* from;
  const char* to;
  bool up;
  std::size_t cells;
};

TEST(RollingText, FramesCaughtMidRollShowTheCellsOfTheChange) {
  test::TestWindow window{480, 200};
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto* text = Gtk::manage(new RollingText("", PaletteTextStyle{.size = 28, .weight = 600}));
  column->pack_start(*text, Gtk::PACK_SHRINK);
  window.setChild(GTK_WIDGET(column->gobj()));
  ASSERT_TRUE(window.showAndWait());

  // From an empty text: the new one at once.
  text->setText("99");
  EXPECT_FALSE(text->rolling());
  EXPECT_TRUE(text->currentCells().empty());

  const RollCase cases[] = {
      {"99", "100", true, 3}, {"100", "5", false, 3}, {"5", "4", false, 1}, {"1 234,50", "1 234,60", true, 8}};
  const std::string shots = test::shotsDirectory("kit-animated");
  int n = 0;
  for (const auto& c : cases) {
    // This may itself start a roll from the text of the previous case. Putting the driver at 1
    // ends it, so that the next setText rolls from exactly c.from.
    text->setText(c.from);
    text->driver().setValue(1.0);
    text->setText(c.to);
    EXPECT_EQ(text->upward(), c.up) << c.to;
    // A frame well inside the roll.
    ASSERT_TRUE(test::pumpUntil([&] { return text->driver().value() > 0.1; })) << c.to;
    // Waiting for a value above 0.1 matters for the sign checks below: at progress 0 the old
    // characters have not moved and their shift would be 0, which is not below 0 as an upward roll
    // demands.
    const auto cells = text->currentCells();
    ASSERT_FALSE(cells.empty()) << c.to;
    EXPECT_EQ(cells.size(), c.cells) << c.to;
    for (const auto& cell : cells) {
      // Equal characters keep a shift of 0 and would fail the direction checks. From "1 234,50" to
      // "1 234,60" seven of the eight cells are still and only 5 → 6 moves.
      if (cell.still) continue;
      // A side may be empty when the lengths differ: the first cell of "99" → "100" has no old
      // character, and the first two of "100" → "5" have no new one.
      if (!cell.previous.empty()) {
        EXPECT_EQ(cell.previousShift < 0, c.up) << c.to;
      }
      if (!cell.next.empty()) {
        EXPECT_EQ(cell.nextShift > 0, c.up) << c.to;
      }
    }
    // Stopping freezes the value where it is, so the picture shows the roll half done; the driver
    // is put at 1 only after the picture is written.
    text->driver().stop();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(text->gobj())));
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(text->gobj()), fmt::format("{}/rolling-{}.png", shots, n++)));
    text->driver().setValue(1.0);
  }
  ASSERT_EQ(std::string(cases[0].to), "100");
  // The accessible name is the new text.
  EXPECT_EQ(text->get_accessible()->get_name(), "1 234,60");
}

TEST(RatingStar, TheChosenStarsPopInAWave28MsApartAndNoneUnderReducedMotion) {
  for (bool reduced : {false, true}) {
    // Locals are destroyed in reverse order, so the clock outlasts the window holding the stars
    // whose delays run on it.
    async::TestClock clock;
    test::TestWindow window{480, 120};
    auto* scope = Gtk::manage(new ReduceMotionScope(reduced));
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    std::vector<RatingStar*> stars;
    for (int i = 1; i <= 5; ++i) {
      // Each star starts unfilled with a pulse count of 0, which makes the 1 passed later a new
      // count.
      stars.push_back(Gtk::manage(new RatingStar(i, false, 28, 0, &AppPalette::warning, fmt::format("{} stars", i))));
      row->pack_start(*stars.back(), Gtk::PACK_SHRINK);
    }
    scope->add(*row);
    window.setChild(GTK_WIDGET(scope->gobj()));
    ASSERT_TRUE(window.showAndWait());
    // The fourth star is chosen: stars 1 to 4 are filled and their pulse count moves.
    for (auto* star : stars) star->update(star->index() <= 4, 1, &AppPalette::warning);
    const auto popsOf = [&] {
      std::vector<int> out;
      for (auto* star : stars) out.push_back(star->state().pops());
      return out;
    };
    // Runs what is due without moving time: star 1 waits (1 − 1) × 28 = 0 ms.
    clock.flush();
    if (reduced) {
      // The longest delay would be 3 × 28 = 84 ms, so after 500 ms a zero means that no pop was
      // made and not that it is late.
      clock.advance(500ms);
      EXPECT_EQ(popsOf(), (std::vector<int>{0, 0, 0, 0, 0}));
      continue;
    }
    EXPECT_EQ(popsOf(), (std::vector<int>{1, 0, 0, 0, 0}));
    // The pop sets the value to its starting point first; the equality holds as long as no frame
    // has moved the spring.
    EXPECT_DOUBLE_EQ(stars[0]->driver().value(), RatingButtonState::kPopFrom);
    // One millisecond short of star 2's delay; the next step reaches 28 ms exactly, and stars 3
    // and 4 follow at 56 and 84 ms.
    clock.advance(27ms);
    EXPECT_EQ(popsOf(), (std::vector<int>{1, 0, 0, 0, 0}));
    clock.advance(1ms);
    EXPECT_EQ(popsOf(), (std::vector<int>{1, 1, 0, 0, 0}));
    clock.advance(28ms);
    EXPECT_EQ(popsOf(), (std::vector<int>{1, 1, 1, 0, 0}));
    clock.advance(28ms);
    EXPECT_EQ(popsOf(), (std::vector<int>{1, 1, 1, 1, 0}));
    clock.advance(500ms);
    EXPECT_EQ(popsOf(), (std::vector<int>{1, 1, 1, 1, 0}));  // star 5 is not filled
    // The same count again pops nothing; a new pulse cancels a pop still waiting.
    for (auto* star : stars) star->update(star->index() <= 4, 1, &AppPalette::warning);
    clock.advance(500ms);
    EXPECT_EQ(popsOf(), (std::vector<int>{1, 1, 1, 1, 0}));
    stars[3]->update(true, 2, &AppPalette::warning);
    EXPECT_TRUE(stars[3]->state().popPending());
    stars[3]->update(true, 3, &AppPalette::warning);
    clock.advance(84ms);
    // One pop from the first wave and one from count 3. Had the delay for count 2 survived, there
    // would be three.
    EXPECT_EQ(stars[3]->state().pops(), 2);
    // The pop springs back to full size on the frame clock.
    ASSERT_TRUE(test::pumpUntil([&] { return !stars[3]->driver().isAnimating(); }));
    EXPECT_DOUBLE_EQ(stars[3]->driver().value(), 1.0);
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(row->gobj())));
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(row->gobj()), test::shotsDirectory("kit-animated") + "/stars.png"));
  }
}

TEST(AmbientControls, ShimmerPulseAndDotsStandStillUnderReducedMotionAndTheSpinnerStillTurns) {
  for (bool reduced : {false, true}) {
    test::TestWindow window{480, 200};
    auto* scope = Gtk::manage(new ReduceMotionScope(reduced));
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* skeleton = Gtk::manage(new SkeletonBox(120, 16, 8));
    auto* pulse = Gtk::manage(new StatusPulseDot(&AppPalette::success, true));
    auto* idle = Gtk::manage(new StatusPulseDot(&AppPalette::danger, false));
    auto* dots = Gtk::manage(new TypingDots());
    auto* spinner = Gtk::manage(new MiniSpinner());
    // The list type is spelled out because the five pointers have different types, from which a
    // bare braced list could not be deduced.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{skeleton, pulse, idle, dots, spinner}) {
      row->pack_start(*w, Gtk::PACK_SHRINK);
    }
    scope->add(*row);
    window.setChild(GTK_WIDGET(scope->gobj()));
    ASSERT_TRUE(window.showAndWait());
    EXPECT_EQ(skeleton->driver().isAnimating(), !reduced);
    EXPECT_EQ(pulse->pulsing(), !reduced);
    EXPECT_FALSE(idle->pulsing());
    EXPECT_EQ(dots->driver().isAnimating(), !reduced);
    EXPECT_TRUE(spinner->driver().isAnimating());
    // A driver that claims to animate might still stand still, so the value itself has to change,
    // with reduced motion too.
    const double turn = spinner->driver().value();
    ASSERT_TRUE(test::pumpUntil([&] { return spinner->driver().value() != turn; }));
    if (reduced) {
      EXPECT_DOUBLE_EQ(skeleton->driver().value(), 0.0);
      // 0.6 is the steady look of a dot, not a point caught in its cycle, whose floor is 0.45.
      for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(dots->dotLook(j).opacity, 0.6);
    } else {
      // Counting paints proves that the moving value reaches the screen and does not just change
      // inside the driver.
      const int paints = skeleton->paintCount();
      ASSERT_TRUE(test::pumpUntil([&] { return skeleton->paintCount() > paints + 2; }));
    }
    // Deactivated: the halo stops and rests at 0.
    pulse->setActive(false);
    EXPECT_FALSE(pulse->pulsing());
    EXPECT_DOUBLE_EQ(pulse->driver().value(), 0.0);
    // Being active is not enough to pulse: under reduced motion the dot is active and its halo
    // still rests.
    pulse->setActive(true);
    EXPECT_EQ(pulse->pulsing(), !reduced);
    // Off screen nothing keeps running.
    row->hide();
    // Hiding the row unmaps its children at once, so nothing is pumped before these checks. The
    // pulse dot was made active just above, so without reduced motion it is leaving the screen
    // that stops it.
    EXPECT_FALSE(skeleton->driver().isAnimating());
    EXPECT_FALSE(pulse->pulsing());
    EXPECT_FALSE(dots->driver().isAnimating());
    EXPECT_FALSE(spinner->driver().isAnimating());
  }
}

TEST(CodeErrorLine, CrossFadesTheErrorIn150MsAndHidesItWhenTheCodeGrows) {
  for (bool reduced : {false, true}) {
    test::TestWindow window{480, 120};
    auto* scope = Gtk::manage(new ReduceMotionScope(reduced));
    auto* line = Gtk::manage(new CodeErrorLine());
    line->set_valign(Gtk::ALIGN_START);
    scope->add(*line);
    window.setChild(GTK_WIDGET(scope->gobj()));
    ASSERT_TRUE(window.showAndWait());
    EXPECT_EQ(line->get_allocated_height(), CodeErrorLine::kHeight);
    // Visible without a text: still the empty box.
    line->setErrorVisible(true);
    // A visible flag and a text are both needed, and here the flag comes first; the later setError
    // is what brings the error up.
    EXPECT_FALSE(line->showingError());
    line->setError("Wrong code");
    EXPECT_TRUE(line->showingError());
    if (reduced) {
      EXPECT_DOUBLE_EQ(line->crossFade(), 1.0);
    } else {
      // Read before any frame is pumped. The value must then be seen strictly between 0 and 1,
      // which a plain jump to the error would not pass.
      EXPECT_LT(line->crossFade(), 1.0);
      ASSERT_TRUE(test::pumpUntil([&] { return line->crossFade() > 0 && line->crossFade() < 1; }));
      ASSERT_TRUE(test::pumpUntil([&] { return line->crossFade() >= 1.0; }));
    }
    EXPECT_EQ(line->errorLabel().plainText(), "Wrong code");
    // The text is never cut: the line grows to hold it 10 px down.
    ASSERT_TRUE(test::pumpUntil([&] {
      int x = 0;
      int y = 0;
      // errorLabel() gives a const reference, while gtkmm's translate_coordinates is not a const
      // method.
      auto& label = const_cast<PaletteLabel&>(line->errorLabel());
      const int h = label.get_allocated_height();
      // GTK gives a widget that has not been laid out a size of 1 × 1, so h > 1 waits for a real
      // layout before the position counts.
      return label.translate_coordinates(*line, 0, 0, x, y) && h > 1 && y == 10 &&
             y + h <= line->get_allocated_height();
    })) << line->get_allocated_height();
    line->textChanged(3, 2);  // a shorter code keeps it
    EXPECT_TRUE(line->errorVisible());
    // The arguments are the old and the new length. Growth from 2 to 3 clears the flag within the
    // call, while the fade back to 0 is awaited separately.
    line->textChanged(2, 3);
    EXPECT_FALSE(line->errorVisible());
    ASSERT_TRUE(test::pumpUntil([&] { return line->crossFade() <= 0.0; }));
  }
}

TEST(HomeLoadErrorHold, ShownAtOnceUnlessReloadingThenAfterASecondOrWhenTheReloadEnds) {
  async::TestClock clock;
  test::TestWindow window{200, 100};
  auto* owner = Gtk::manage(new Gtk::Box());
  window.setChild(GTK_WIDGET(owner->gobj()));
  ASSERT_TRUE(window.showAndWait());
  int rebuilds = 0;
  // With no reload running the error shows from construction on and the callback is not called,
  // which is why the count below reaches only 1.
  HomeLoadErrorHold atOnce(*owner, false, [&] { ++rebuilds; });
  EXPECT_TRUE(atOnce.shown());
  EXPECT_FALSE(atOnce.holding());

  HomeLoadErrorHold held(*owner, true, [&] { ++rebuilds; });
  EXPECT_FALSE(held.shown());
  // One millisecond short of the full second, to pin the limit from both sides.
  clock.advance(999ms);
  EXPECT_FALSE(held.shown());
  clock.advance(1ms);
  EXPECT_TRUE(held.shown());
  EXPECT_EQ(rebuilds, 1);
  held.update(true);  // never back
  EXPECT_TRUE(held.shown());

  // The reload fails after 300 ms: shown then, and the timer is gone.
  HomeLoadErrorHold early(*owner, true, [&] { ++rebuilds; });
  clock.advance(300ms);
  // A reload still running leaves the hold as it is; only update(false) ends it early.
  early.update(true);
  EXPECT_FALSE(early.shown());
  early.update(false);
  EXPECT_TRUE(early.shown());
  EXPECT_FALSE(early.holding());
  // Runs well past the 700 ms the hold had left. The count stays at 1, so neither the early end
  // nor a leftover timer called the callback.
  clock.advance(2s);
  EXPECT_EQ(rebuilds, 1);
}

TEST(ParameterRules, ANewIdentityResetsWhatBelongedToTheOldOne) {
  // The number is the identity and the two flags belong to it: the same number keeps them, another
  // one clears both.
  TitleEditorFlags editor{7, true, true};
  editor.rebuiltFor(7);
  EXPECT_TRUE(editor.editing);
  editor.rebuiltFor(8);
  EXPECT_FALSE(editor.editing);
  EXPECT_FALSE(editor.saving);

  AttachmentImageFlags image{"https://a/1.png", true};
  image.rebuiltWith("https://a/1.png");
  EXPECT_TRUE(image.failed);
  image.rebuiltWith("https://a/2.png");
  EXPECT_FALSE(image.failed);

  // A stand-alone type that only counts, so that a double attach or a missed detach shows up as a
  // wrong number. Both objects outlive the listener, which still touches one of them when it is
  // destroyed.
  struct Controller {
    int listeners = 0;
  } a, b;
  {
    ControllerListener<Controller> listener([](Controller& c) { ++c.listeners; }, [](Controller& c) { --c.listeners; });
    listener.follow(&a);
    listener.follow(&a);
    EXPECT_EQ(a.listeners, 1);
    listener.follow(&b);
    EXPECT_EQ(a.listeners, 0);
    EXPECT_EQ(b.listeners, 1);
  }
  // Leaving the block destroyed the listener, which detached it from the controller it followed
  // last.
  EXPECT_EQ(b.listeners, 0);
}

}  // namespace
}  // namespace qv
