/*
 * Checks the applied theme on real GTK widgets in shown windows. Labels are read back for their
 * class and attributes, crossing events are made by hand to see the cursor change, and widgets are
 * drawn into images whose pixels are compared. Some tests also write pictures of the controls in
 * both brightnesses for a person to look at. The theme is applied to the whole screen and stays
 * after a test, so each test that depends on it applies its own first.
 */
#include <gtest/gtest.h>
#include "qv_build_paths.h"
#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "shell/theme/app_theme.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "ui/kit/buttons.h"

namespace qv {
namespace {

// A button draws on its parent's window and takes its events on a separate child window. That
// child is found through its user data, which GTK sets to the owning widget. A widget without one
// gets the window it draws on. The widget must be realised, and the list of children belongs to
// GDK and is not freed.
GdkWindow* inputWindowOf(Gtk::Widget& widget) {
  GdkWindow* parent = gtk_widget_get_window(GTK_WIDGET(widget.gobj()));
  for (GList* l = gdk_window_peek_children(parent); l != nullptr; l = l->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(l->data), &owner);
    if (owner == widget.gobj()) return GDK_WINDOW(l->data);
  }
  return parent;
}

// Sends a made-up crossing through GTK's own dispatch, so the widget emits its signal and the
// theme's emission hooks run as they would for a real pointer.
void cross(Gtk::Widget& widget, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  // Freeing the event drops a reference to its window, so the event needs one of its own.
  event->crossing.window = GDK_WINDOW(g_object_ref(inputWindowOf(widget)));
  event->crossing.time = GDK_CURRENT_TIME;
  event->crossing.mode = GDK_CROSSING_NORMAL;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // The event has to name a pointing device, as a real crossing does.
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Native controls under the theme, for a look at both brightnesses.
Gtk::Box* gallery() {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_border_width(20);
  box->get_style_context()->add_class("qv-background");
  // Each label prints the name of its role but is not styled here. The test that shows the gallery
  // applies the roles by position, so this order and the list there must agree.
  for (auto role : {TextRole::headlineSmall, TextRole::titleMedium, TextRole::bodyMedium, TextRole::labelSmall}) {
    auto* label = Gtk::manage(new Gtk::Label(std::string("Quorvane ") + toString(role)));
    label->set_xalign(0);
    box->pack_start(*label, false, false);
  }
  auto* filled = Gtk::manage(new Gtk::Button("Connect"));
  filled->get_style_context()->add_class("qv-filled");
  auto* outlined = Gtk::manage(new Gtk::Button("Technical log"));
  outlined->get_style_context()->add_class("qv-outlined");
  auto* text = Gtk::manage(new Gtk::Button("Later"));
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_text("user@example.com");
  auto* failed = Gtk::manage(new Gtk::Entry());
  failed->set_text("not an address");
  // The class gives this entry the look of a refused value; nothing checks its text.
  failed->get_style_context()->add_class("error");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  auto* on = Gtk::manage(new Gtk::Switch());
  on->set_active(true);
  auto* off = Gtk::manage(new Gtk::Switch());
  auto* check = Gtk::manage(new Gtk::CheckButton("Kill switch"));
  check->set_active(true);
  row->pack_start(*on, false, false);
  row->pack_start(*off, false, false);
  row->pack_start(*check, false, false);
  auto* scale = Gtk::manage(new Gtk::Scale(Gtk::ORIENTATION_HORIZONTAL));
  scale->set_range(0, 10);
  scale->set_value(6);
  scale->set_draw_value(false);
  auto* progress = Gtk::manage(new Gtk::ProgressBar());
  progress->set_fraction(0.4);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{filled, outlined, text, entry, failed, row, scale, progress})
    box->pack_start(*w, false, false);
  return box;
}

// Two roles are applied one after the other, so the test shows that the second replaces the first:
// its class is gone, and the line height is displayLarge's 1.05, not bodyMedium's 1.45.
TEST(AppThemeUiTest, LabelsTakeTheirRoleAndLineHeight) {
  Gtk::Label label("text");
  applyTextRole(label, lightTheme(), TextRole::bodyMedium);
  applyTextRole(label, lightTheme(), TextRole::displayLarge);
  EXPECT_TRUE(label.get_style_context()->has_class("qv-text-display-large"));
  EXPECT_FALSE(label.get_style_context()->has_class("qv-text-body-medium"));
  PangoAttrList* attrs = gtk_label_get_attributes(label.gobj());
  ASSERT_NE(attrs, nullptr);
  // The iterator starts at the first stretch of text, and the attribute covers the whole label, so
  // no step forward is needed. The iterator is ours to destroy, while the attribute list belongs
  // to the label.
  PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
  auto* height = reinterpret_cast<PangoAttrFloat*>(pango_attr_iterator_get(it, PANGO_ATTR_LINE_HEIGHT));
  ASSERT_NE(height, nullptr);
  EXPECT_DOUBLE_EQ(height->value, 1.05);
  pango_attr_iterator_destroy(it);
}

TEST(AppThemeUiTest, ClickableControlsShowThePointingHand) {
  applyAppTheme(lightTheme());
  ASSERT_TRUE(appliedAppTheme().has_value());
  test::TestWindow window(300, 120, "qv-theme-cursor");
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* button = Gtk::manage(new Gtk::Button("Press"));
  auto* label = Gtk::manage(new Gtk::Label("Plain"));
  box->pack_start(*button, false, false);
  box->pack_start(*label, false, false);
  window.setChild(GTK_WIDGET(box->gobj()));
  ASSERT_TRUE(window.showAndWait());
  EXPECT_TRUE(isClickableControl(*button));
  EXPECT_FALSE(isClickableControl(*label));

  // The hook sets the cursor on the window that got the event, so the test has to look at that
  // same window, not at the one the button draws on.
  GdkWindow* target = inputWindowOf(*button);
  // Without this check a cursor left from the start could pass for the hook's work.
  EXPECT_EQ(gdk_window_get_cursor(target), nullptr);
  cross(*button, GDK_ENTER_NOTIFY);
  GdkCursor* cursor = gdk_window_get_cursor(target);
  ASSERT_NE(cursor, nullptr);
  EXPECT_NE(gdk_cursor_get_cursor_type(cursor), GDK_BLANK_CURSOR);
  cross(*button, GDK_LEAVE_NOTIFY);
  EXPECT_EQ(gdk_window_get_cursor(target), nullptr);
}

TEST(AppThemeUiTest, NativeControlsInBothThemes) {
  // The static runs the font setup once in the process and keeps its result for a repeated run of
  // the test.
  static const bool fonts = test::useAppFonts();
  ASSERT_TRUE(fonts);
  const std::string dir = fmt::format("{}/test-artefacts/shell-theme", QV_BINARY_DIR);
  std::filesystem::create_directories(dir);
  for (const AppTheme* theme : {&lightTheme(), &darkTheme()}) {
    applyAppTheme(*theme);
    test::TestWindow window(420, 620, "qv-theme-gallery");
    auto* content = gallery();
    int i = 0;
    for (auto* child : content->get_children()) {
      // Only direct children are visited, so the labels inside the buttons are not counted. The
      // limit of 4 keeps the index within the list of roles.
      if (auto* label = dynamic_cast<Gtk::Label*>(child); label && i < 4) {
        const TextRole roles[] = {TextRole::headlineSmall, TextRole::titleMedium, TextRole::bodyMedium,
                                  TextRole::labelSmall};
        applyTextRole(*label, *theme, roles[i++]);
      }
    }
    window.setChild(GTK_WIDGET(content->gobj()));
    ASSERT_TRUE(window.showAndWait());
    // The condition never holds, so the loop runs for the full 150 ms and the controls can finish
    // drawing before the picture is taken.
    test::pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()),
                                     fmt::format("{}/controls-{}.png", dir, toString(theme->brightness))));
  }
}

// The widget drawn alone, as the window would draw it, into an image of its size.
Cairo::RefPtr<Cairo::ImageSurface> drawnAlone(Gtk::Widget& widget) {
  // The allocated size is known only after the window has been laid out, so the widget has to be
  // shown first.
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(),
                                             widget.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(widget.gobj(), cr->cobj());
  // Cairo asks for a flush before the pixel data is read directly, as both helpers below do.
  surface->flush();
  return surface;
}

// The largest distance of a channel from the given colour, over the image's all but opaque
// pixels (a faint, see-through edge counts as none).
int farthestFrom(const Cairo::RefPtr<Cairo::ImageSurface>& image, Argb colour) {
  int farthest = 0;
  const unsigned char* data = image->get_data();
  for (int y = 0; y < image->get_height(); ++y) {
    for (int x = 0; x < image->get_width(); ++x) {
      const unsigned char* px = data + y * image->get_stride() + x * 4;  // B, G, R, A, premultiplied
      // Pixels below an alpha of 200 are skipped. This also keeps the division below away from
      // zero.
      if (px[3] < 200) continue;
      // Undoes the premultiplication: a stored 100 at alpha 200 gives 100 * 255 / 200, which is
      // 127 in whole numbers.
      const auto channel = [&](int i) { return px[i] * 255 / px[3]; };
      farthest = std::max({farthest, std::abs(channel(2) - colour.red()), std::abs(channel(1) - colour.green()),
                           std::abs(channel(0) - colour.blue())});
    }
  }
  return farthest;
}

// Images of different sizes count as different. The rows are compared one by one over four bytes
// for each pixel, because the padding at the end of a row may hold anything.
bool samePixels(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
  if (a->get_width() != b->get_width() || a->get_height() != b->get_height()) return false;
  for (int y = 0; y < a->get_height(); ++y) {
    if (std::memcmp(a->get_data() + y * a->get_stride(), b->get_data() + y * b->get_stride(),
                    static_cast<std::size_t>(a->get_width()) * 4) != 0)
      return false;
  }
  return true;
}

TEST(AppThemeUiTest, ControlsThatCannotBeChangedAreDrawnDisabledAndAnEmptyCheckBoxShowsItsEdge) {
  for (const AppTheme* theme : {&lightTheme(), &darkTheme()}) {
    SCOPED_TRACE(toString(theme->brightness));
    applyAppTheme(*theme);
    test::TestWindow window(320, 200);
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    box->set_border_width(20);
    box->get_style_context()->add_class("qv-background");
    // Both switches are off and both boxes are empty, so within each pair only the sensitivity can
    // make a difference in the pixels.
    auto* live = Gtk::manage(new Gtk::Switch());
    auto* locked = Gtk::manage(new Gtk::Switch());
    locked->set_sensitive(false);
    auto* check = Gtk::manage(new Gtk::CheckButton());
    auto* lockedCheck = Gtk::manage(new Gtk::CheckButton());
    lockedCheck->set_sensitive(false);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{live, locked, check, lockedCheck}) {
      w->set_halign(Gtk::ALIGN_START);
      box->pack_start(*w, false, false);
    }
    window.setChild(GTK_WIDGET(box->gobj()));
    ASSERT_TRUE(window.showAndWait());
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window.window())));
    EXPECT_FALSE(samePixels(drawnAlone(*live), drawnAlone(*locked))) << "a locked switch looks like a live one";
    EXPECT_FALSE(samePixels(drawnAlone(*check), drawnAlone(*lockedCheck)));
    // The empty box's edge stands out from the page: at least a third of the way to white or black.
    EXPECT_GE(farthestFrom(drawnAlone(*check), theme->palette.background), 85);
    const std::string dir = fmt::format("{}/test-artefacts/shell-theme", QV_BINARY_DIR);
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(test::writeWidgetPng(GTK_WIDGET(window.window()),
                                     fmt::format("{}/locked-controls-{}.png", dir, toString(theme->brightness))));
  }
  // The dialog's text button without an action (a field is invalid) is faint, whatever its kind.
  for (const bool destructive : {false, true}) {
    // A null action alone makes the button insensitive and faint. The loop shows that the
    // destructive kind does not bring its danger colour back until there is an action.
    DialogActionButton idle("Add", nullptr, destructive);
    EXPECT_EQ(idle.label().textStyle().colour, PaletteColour(&AppPalette::textFaint));
    EXPECT_FALSE(idle.get_sensitive());
    DialogActionButton live("Add", [] {}, destructive);
    EXPECT_EQ(live.label().textStyle().colour,
              destructive ? PaletteColour(&AppPalette::danger) : PaletteColour(&AppPalette::textPrimary));
  }
}

TEST(AppThemeUiTest, TheComponentSheetLeavesTheKitsDrawnButtonsAlone) {
  // The sheet sits above the kit's own providers: a kit button that took its padding lost the
  // room its label was measured for (an option's label in the home's segmented choice
  // ellipsized under the theme and not without it).
  applyAppTheme(lightTheme());
  test::TestWindow window(420, 300, "qv-theme-kit-buttons");
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  box->get_style_context()->add_class("qv-background");
  // The content asks for exactly 60 by 20, so whatever a button measures beyond that is its own
  // padding or least size.
  const auto button = [box](bool kitDrawn, bool round) {
    auto* b = Gtk::manage(new Gtk::Button());
    auto* content = Gtk::manage(new Gtk::DrawingArea());
    content->set_size_request(60, 20);
    b->add(*content);
    if (kitDrawn) clearButtonChrome(*b, round);
    box->pack_start(*b, false, false);
    return b;
  };
  // The plain button is the counterpart: its padding shows that the theme's sheet is in force, so
  // the kit button's bare 60 by 20 means something.
  Gtk::Button* plain = button(false, false);
  Gtk::Button* kit = button(true, false);
  Gtk::Button* round = button(true, true);
  window.setChild(GTK_WIDGET(box->gobj()));
  ASSERT_TRUE(window.showAndWait());
  const auto size = [](Gtk::Button* b) {
    int minimum = 0, natural = 0, minHeight = 0, natHeight = 0;
    b->get_preferred_width(minimum, natural);
    b->get_preferred_height(minHeight, natHeight);
    // Only the natural sizes are compared, since they include the padding around the content.
    return std::pair{natural, natHeight};
  };
  EXPECT_EQ(size(kit), std::pair(60, 20));
  // The round tap target's least size is the kit's own, 32 px.
  EXPECT_EQ(size(round), std::pair(60, 32));
  // Buttons of the toolkit keep the theme's 12 px by 8 px padding (over the toolkit's least
  // content height, where that is more).
  EXPECT_EQ(size(plain).first, 60 + 24);
  // 8 px above and below add 16 to the height of 20; this is a lower bound because the toolkit may
  // ask for more height.
  EXPECT_GE(size(plain).second, 20 + 16);
}

}  // namespace
}  // namespace qv
