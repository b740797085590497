// The buttons, badges and value controls on one sheet, in both palettes and both languages,
// written as PNGs under the build tree for a person to look at.

#include <fmt/format.h>
#include "qv_build_paths.h"
#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include <filesystem>
#include <string>

#include "platform/anim/animation_scale.h"
#include "platform/async/clock.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/value_controls.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The test parameter is a look, which carries both the palette and the language, so one test body
// draws the sheet once for every entry of test::everyLook().
class ControlsGallery : public ::testing::TestWithParam<test::Look> {
 protected:
  void SetUp() override {
    anim::resetAnimationScaleForTests();
    // A fatal failure here keeps the test body from running, so no sheet is written with
    // substitute fonts.
    ASSERT_TRUE(test::useAppFonts());
  }
};

// Packs the widgets at their natural width, left to right. The row is managed and has no parent
// yet: the caller must add it to a container, which then owns it together with its children.
Gtk::Box* rowOf(std::initializer_list<Gtk::Widget*> widgets, int spacing = 10) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, spacing));
  for (auto* w : widgets) row->pack_start(*w, Gtk::PACK_SHRINK);
  return row;
}

TEST_P(ControlsGallery, EveryControlOnOneSheet) {
  const test::Look& look = GetParam();
  // Picks one of the two texts by the look's language. The flag is copied into the lambda, and the
  // result is a std::string of its own.
  const auto t = [ru = look.russian](const char* en, const char* russian) { return std::string(ru ? russian : en); };
  const AppPalette& palette = look.palette();
  applyPaletteCss(palette);
  test::TestWindow window{480, 1320};
  auto* scope = Gtk::manage(new Gtk::EventBox());
  scope->get_style_context()->add_class("qv-background");
  // Palette and texts are set on the box above the whole page, so a control that looks for them up
  // its parents finds this look's and not a default.
  setPaletteScope(*scope, palette);
  setAppLScope(*scope, look.texts());
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  page->set_margin_start(16);
  page->set_margin_end(16);
  page->set_margin_top(12);
  scope->add(*page);
  const auto add = [&](Gtk::Widget* w) { page->pack_start(*w, Gtk::PACK_SHRINK); };

  add(Gtk::manage(new SectionHeader(t("Buttons", "Кнопки"))));
  add(Gtk::manage(new PrimaryButton(t("Connect", "Подключиться"), [] {})));
  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  // Equal shares whatever the label lengths: the 480 px window less two 16 px margins leaves 448
  // px, so two buttons with an 8 px gap get 220 px each.
  buttons->set_homogeneous(true);
  buttons->pack_start(*Gtk::manage(new PrimaryButton(t("Busy", "Занято"), [] {}, true)));
  // An empty action is what disables a button; the `[] {}` used elsewhere is an action that does
  // nothing and keeps the button live. The busy button above has an action and is held by its
  // third argument.
  buttons->pack_start(*Gtk::manage(new PrimaryButton(t("Disabled", "Недоступно"), {})));
  add(buttons);
  auto* secondary = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  // Three buttons and two 8 px gaps in 448 px give 144 px each, so the longer Russian labels are
  // tried in a narrow space.
  secondary->set_homogeneous(true);
  secondary->pack_start(*Gtk::manage(new SecondaryButton(t("Sign out", "Выйти"), [] {})));
  secondary->pack_start(*Gtk::manage(new SecondaryButton(t("Busy", "Занято"), [] {}, true)));
  secondary->pack_start(*Gtk::manage(new SecondaryButton(t("Disabled", "Недоступно"), {})));
  add(secondary);
  add(rowOf({Gtk::manage(new RoundIconButton("refresh", t("Refresh", "Обновить"), [] {})),
             Gtk::manage(new RoundIconButton("delete", t("Delete", "Удалить"), {})),
             Gtk::manage(new DialogActionButton(t("Cancel", "Отмена"), [] {})),
             Gtk::manage(new DialogActionButton(t("Delete", "Удалить"), [] {}, true)),
             Gtk::manage(new InfoTooltip(t("What is this?", "Что это?"), t("Details", "Подробности")))}));

  add(Gtk::manage(new SectionCaption(t("Choices", "Выбор"))));
  // One row with every part filled in and selected, then one without a subtitle and unselected, so
  // both outlines and both heights can be compared.
  add(Gtk::manage(new OptionRow({.title = t("Monthly", "Месяц"), .subtitle = t("Renews every month", "Продлевается каждый месяц"),
                                 .trailing = "4,99 €", .selected = true},
                                [] {})));
  add(Gtk::manage(new OptionRow({.title = t("Yearly", "Год"), .trailing = "49,99 €"}, [] {})));
  add(rowOf({Gtk::manage(new OptionChip(t("All", "Все"), true, [] {})),
             Gtk::manage(new OptionChip(t("Europe", "Европа"), false, [] {})),
             Gtk::manage(new OptionChip(t("Asia", "Азия"), false, [] {})), Gtk::manage(new SelectionDot(true)),
             Gtk::manage(new SelectionDot(false))}, 8));

  add(Gtk::manage(new SectionCaption(t("Badges", "Значки"))));
  // 2500 is over the cap and reads "99+". The pills show the three variants: with a dot, with an
  // icon, and neutral.
  add(rowOf({Gtk::manage(new CounterBadge(3)), Gtk::manage(new CounterBadge(2500)),
             Gtk::manage(new StatusPill({.text = t("Connected", "Подключено"), .colour = &AppPalette::success, .dot = true})),
             Gtk::manage(new StatusPill({.text = t("Slow", "Медленно"), .colour = &AppPalette::warning, .icon = std::string("bolt")})),
             Gtk::manage(new StatusPill({.text = "UDP", .colour = &AppPalette::textSecondary, .neutral = true}))}, 8));
  // The second badge leaves its colour out to show the default one; the third is busy.
  add(rowOf({Gtk::manage(new IconBadge("shield", {.colour = PaletteColour(&AppPalette::success), .size = 40})),
             Gtk::manage(new IconBadge("key", {.size = 40})),
             Gtk::manage(new IconBadge("sync", {.colour = PaletteColour(&AppPalette::warning), .size = 40, .busy = true})),
             Gtk::manage(new FlagEmoji("🇩🇪", 32)), Gtk::manage(new FlagEmoji("🇳🇱", 32)),
             Gtk::manage(new FlagEmoji("🇯🇵", 32)), Gtk::manage(new FlagEmoji("🇺🇸", 32)),
             Gtk::manage(new FlagEmoji("🇷🇺", 32))}));

  add(Gtk::manage(new SectionCaption(t("Figures", "Цифры"))));
  // 3725 s is 1 h 2 min 5 s, so the clock starts at 01:02:05. It runs on the current clock, so the
  // picture may show a little more if the sheet is slow to appear.
  add(rowOf({Gtk::manage(new MonoCaption(t("Download speed", "скорость загрузки"))),
             Gtk::manage(new MonoFigure("12.4 MB/s", {.size = 22, .weight = 600})),
             Gtk::manage(new MonoFigure("1 234", {.size = 22, .weight = 600, .rolling = true})),
             Gtk::manage(new ElapsedTimeText(async::currentClock().now() - 3725s, {.size = 15, .tabularFigures = true}))}));
  // The display text stands in for the value on screen. The share label and callback are given
  // together here; the next field has neither, nor a display text.
  add(Gtk::manage(new CopyableValueField({.value = "vless://secret", .display = std::string("vless://3f9a…c21@de-1.quorvane.example"),
                                          .copiedToast = "Copied", .monospace = true, .shareLabel = t("Share", "Поделиться"),
                                          .share = [] {}})));
  add(Gtk::manage(new CopyableValueField({.value = "QV-7731-22", .copiedToast = "Copied"})));
  // The code is black by design; its callers put it on a white card.
  auto* qrCard = Gtk::manage(new TintedSurface({.fill = PaletteColour(Argb(0xFFFFFFFF)), .radius = 12}));
  // The inset leaves a white margin around the code, which would otherwise touch the card's edge
  // and, on a dark page, lose its contrast there.
  qrCard->setInsets(8, 8);
  qrCard->add(*Gtk::manage(new QrCodeImage("https://quorvane.example/link/7731", 120, t("Sign-in code", "Код входа"))));
  // The brand icons are read from the source tree when the test runs, so that tree must still be
  // in place. The last item is 8000 characters long, more than any QR code holds (2953 bytes at
  // most), and so takes its place in the row as an empty box.
  add(rowOf({Gtk::manage(new SvgAssetIcon(fmt::format("{}/assets/icons/brand/google.svg", QV_SOURCE_DIR), 28)),
             Gtk::manage(new SvgAssetIcon(fmt::format("{}/assets/icons/brand/telegram.svg", QV_SOURCE_DIR), 28)),
             qrCard,
             Gtk::manage(new QrCodeImage(std::string(8000, 'x'), 120))}, 16));

  window.setChild(GTK_WIDGET(scope->gobj()));
  ASSERT_TRUE(window.showAndWait());
  // Being shown is not yet being painted: the picture is taken only after a frame has been drawn.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
  // Palette and language go into the file name, so the looks do not overwrite one another's
  // picture.
  const std::string path = test::shotsDirectory("kit-controls") +
                           fmt::format("/controls-{}.png", look.paletteAndLanguage());
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()), path));
  // Only a coarse check that something was drawn, as an almost blank sheet compresses to very
  // little. No pixels are compared; judging the look is left to a person.
  EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
}

INSTANTIATE_TEST_SUITE_P(Looks, ControlsGallery, test::everyLook(), test::lookName);

}  // namespace
}  // namespace qv
