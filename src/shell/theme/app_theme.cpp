/*
 * Turns a palette and a brightness into a full theme value, then makes such a value the look of
 * the running application. Building is pure: colours come first, and the text styles start from
 * them and take their changes from a table. Applying loads the palette's sheet and the theme's
 * sheet, stores a copy of the theme and sets up the cursor hooks, which read that stored copy on
 * GTK's events. The printed forms and the hashes at the end go through the same fields by hand, so
 * a new field has to be added there too.
 */
#include "shell/theme/app_theme.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

#include <functional>

#include "shell/theme/theme_sheet.h"
#include "ui/kit/fonts.h"

namespace qv {
namespace {

// Indexed by the value of TextRole, so the order must be that of the enum. The style class names
// are made from these strings as well.
constexpr std::array<const char*, kTextRoleCount> kRoleNames{
    "displayLarge", "displayMedium", "displaySmall", "headlineLarge", "headlineMedium",
    "headlineSmall", "titleLarge",   "titleMedium",  "titleSmall",    "bodyLarge",
    "bodyMedium",   "bodySmall",     "labelLarge",   "labelMedium",   "labelSmall"};

constexpr Argb kWhite{0xFFFFFFFFu};
constexpr Argb kBlack{0xFF000000u};
constexpr Argb kTransparent{0x00000000u};
// The dark theme's foreground on the error colour: a deep red that keeps the light red legible.
constexpr Argb kDarkOnError{0xFF2C0E08u};

// Mixes one more value into the running seed. The seed's own shifted bits take part, so the same
// values in another order generally give another result. The hash specialisations outside the
// namespace reach it as qv::hashCombine.
void hashCombine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// The sizes, weights and spacings every role starts from before the theme's changes.
struct BaseStyle {
  double size;
  int weight;
  double letterSpacing;
};
// One entry for each role in the enum's order, as size, weight and letter spacing: titleMedium,
// the eighth role, starts at 16, 500 and 0.15.
constexpr std::array<BaseStyle, kTextRoleCount> kBaseStyles{{
    {57, 400, -0.25}, {45, 400, 0}, {36, 400, 0}, {32, 400, 0}, {28, 400, 0},
    {24, 400, 0},     {22, 400, 0}, {16, 500, 0.15}, {14, 500, 0.1}, {16, 400, 0.5},
    {14, 400, 0.25},  {12, 400, 0.4}, {14, 500, 0.1}, {12, 500, 0.5}, {11, 500, 0.5},
}};

// Puts a dash before each ASCII capital and lowers it, so "titleMedium" becomes "title-medium". A
// name that began with a capital would get a leading dash.
std::string kebab(const char* camel) {
  std::string out;
  for (const char* c = camel; *c; ++c) {
    if (*c >= 'A' && *c <= 'Z') {
      out += '-';
      out += static_cast<char>(*c - 'A' + 'a');
    } else {
      out += *c;
    }
  }
  return out;
}

}  // namespace

const char* toString(Brightness brightness) { return brightness == Brightness::light ? "light" : "dark"; }

const char* toString(TextRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

// The class follows from the role's printed name, so renaming a role in kRoleNames also renames
// the class that labels carry and that style rules must match.
std::string textRoleClass(TextRole role) { return "qv-text-" + kebab(toString(role)); }

std::string ColorScheme::toString() const {
  // The table points at the members, so no colour is copied. It is kept by hand: a role missing
  // here would still count in the comparison but would not show in the printed form.
  const std::pair<const char*, const Argb*> fields[] = {
      {"primary", &primary},
      {"onPrimary", &onPrimary},
      {"primaryContainer", &primaryContainer},
      {"onPrimaryContainer", &onPrimaryContainer},
      {"secondary", &secondary},
      {"onSecondary", &onSecondary},
      {"secondaryContainer", &secondaryContainer},
      {"onSecondaryContainer", &onSecondaryContainer},
      {"tertiary", &tertiary},
      {"onTertiary", &onTertiary},
      {"tertiaryContainer", &tertiaryContainer},
      {"onTertiaryContainer", &onTertiaryContainer},
      {"error", &error},
      {"onError", &onError},
      {"errorContainer", &errorContainer},
      {"onErrorContainer", &onErrorContainer},
      {"surface", &surface},
      {"onSurface", &onSurface},
      {"surfaceContainerLowest", &surfaceContainerLowest},
      {"surfaceContainerLow", &surfaceContainerLow},
      {"surfaceContainer", &surfaceContainer},
      {"surfaceContainerHigh", &surfaceContainerHigh},
      {"surfaceContainerHighest", &surfaceContainerHighest},
      {"onSurfaceVariant", &onSurfaceVariant},
      {"outline", &outline},
      {"outlineVariant", &outlineVariant},
      {"shadow", &shadow},
      {"scrim", &scrim},
      {"inverseSurface", &inverseSurface},
      {"onInverseSurface", &onInverseSurface},
      {"inversePrimary", &inversePrimary},
      {"surfaceTint", &surfaceTint},
  };
  // The qualified name is needed because the member toString hides the free functions of that name
  // inside this method.
  std::string out = fmt::format("ColorScheme(brightness: {}", qv::toString(brightness));
  // Eight hex digits with the alpha first, so an opaque black reads FF000000 and a fully
  // transparent colour keeps its zeros.
  for (const auto& [name, colour] : fields) out += fmt::format(", {}: {:08X}", name, colour->value);
  return out + ")";
}

std::string TextStyle::toString() const {
  // A missing line height prints as "none", which tells it apart from any number.
  return fmt::format("TextStyle(size: {}, weight: {}, letterSpacing: {}, lineHeight: {}, colour: {:08X})", size,
                     weight, letterSpacing, lineHeight ? fmt::format("{}", *lineHeight) : std::string("none"),
                     colour.value);
}

std::string AppTheme::toString() const {
  std::string texts;
  for (std::size_t i = 0; i < text.size(); ++i) texts += fmt::format("{}{}", i ? ", " : "", text[i].toString());
  return fmt::format(
      "AppTheme(palette: {}, brightness: {}, colors: {}, text: [{}], fontFamily: {}, fallbackFontFamily: {}, "
      "pageTransition: {})",
      palette.toString(), qv::toString(brightness), colors.toString(), texts, fontFamily, fallbackFontFamily,
      qv::toString(pageTransition));
}

// The order inside matters: the text styles take c.onSurface as their first colour, so the colour
// roles have to be filled before the loop over the roles.
AppTheme buildAppTheme(const AppPalette& p, Brightness brightness) {
  AppTheme theme;
  theme.palette = p;
  theme.brightness = brightness;

  ColorScheme& c = theme.colors;
  c.brightness = brightness;
  c.primary = p.inverseFill;
  c.onPrimary = p.onInverse;
  c.primaryContainer = p.overlay;
  c.onPrimaryContainer = p.textPrimary;
  c.secondary = p.textSecondary;
  c.onSecondary = p.background;
  c.secondaryContainer = p.surfaceHigh;
  c.onSecondaryContainer = p.textPrimary;
  c.tertiary = p.textSecondary;
  c.onTertiary = p.background;
  c.tertiaryContainer = p.surfaceRaised;
  c.onTertiaryContainer = p.textPrimary;
  c.error = p.danger;
  c.onError = brightness == Brightness::light ? kWhite : kDarkOnError;
  // The container is the danger colour itself made see-through, so its final shade depends on what
  // lies beneath it.
  c.errorContainer = p.danger.withAlpha(sheet::alphaOf(0.16));
  c.onErrorContainer = p.danger;
  c.surface = p.background;
  c.onSurface = p.textPrimary;
  c.surfaceContainerLowest = p.background;
  c.surfaceContainerLow = p.surface;
  c.surfaceContainer = p.surface;
  c.surfaceContainerHigh = p.surfaceRaised;
  c.surfaceContainerHighest = p.surfaceHigh;
  c.onSurfaceVariant = p.textMuted;
  c.outline = p.borderStrong;
  c.outlineVariant = p.border;
  c.shadow = kBlack;
  // 0x8A is 138 of 255, a black that covers a little over half of what is behind it.
  c.scrim = kBlack.withAlpha(0x8A);
  c.inverseSurface = p.textPrimary;
  c.onInverseSurface = p.background;
  c.inversePrimary = p.inverseFill;
  c.surfaceTint = kTransparent;

  for (std::size_t i = 0; i < kTextRoleCount; ++i) {
    // Every role starts in the main text colour and with no line height of its own; the table
    // below then changes what differs.
    theme.text[i] = TextStyle{kBaseStyles[i].size, kBaseStyles[i].weight, kBaseStyles[i].letterSpacing, std::nullopt,
                              c.onSurface};
  }
  // An empty optional means that the base value stays. That is not the same as zero: a letter
  // spacing of 0 here would replace the base spacing.
  struct Change {
    TextRole role;
    std::optional<int> weight;
    std::optional<double> letterSpacing;
    std::optional<double> lineHeight;
    std::optional<Argb> colour;
  };
  // For example, bodyMedium starts at 14, 400 and 0.25 in the main text colour. Its entry leaves
  // the weight at 400 and sets the spacing to -0.15, the line height to 1.45 and the colour to the
  // palette's secondary text. Sizes cannot be changed here, only in kBaseStyles.
  const Change changes[] = {
      {TextRole::displayLarge, 500, -1.2, 1.05, {}},   {TextRole::displayMedium, 500, -1.0, 1.05, {}},
      {TextRole::displaySmall, 500, -0.8, 1.1, {}},    {TextRole::headlineLarge, 500, -0.7, 1.1, {}},
      {TextRole::headlineMedium, 500, -0.6, {}, {}},   {TextRole::headlineSmall, 600, -0.5, {}, {}},
      {TextRole::titleLarge, 600, -0.4, {}, {}},       {TextRole::titleMedium, 600, -0.3, {}, {}},
      {TextRole::titleSmall, 600, -0.2, {}, {}},       {TextRole::bodyLarge, {}, -0.17, 1.45, {}},
      {TextRole::bodyMedium, {}, -0.15, 1.45, p.textSecondary},
      {TextRole::bodySmall, {}, -0.1, 1.4, p.textMuted},
      {TextRole::labelLarge, 600, -0.1, {}, {}},       {TextRole::labelMedium, 600, {}, {}, p.textMuted},
      {TextRole::labelSmall, 600, 1.2, {}, p.textMuted},
  };
  for (const auto& change : changes) {
    // The entry names its role, so the order of the table does not matter; with two entries for
    // one role the later one would win.
    TextStyle& s = theme.text[static_cast<std::size_t>(change.role)];
    if (change.weight) s.weight = *change.weight;
    if (change.letterSpacing) s.letterSpacing = *change.letterSpacing;
    if (change.lineHeight) s.lineHeight = change.lineHeight;
    if (change.colour) s.colour = *change.colour;
  }

  theme.fontFamily = kTextFontFamily;
  theme.fallbackFontFamily = kEmojiFontFamily;
  // The default is the transition of the Linux desktop with both flags off; other variants are
  // made from a finished theme by withPageTransition.
  theme.pageTransition = pageTransitionFor(TargetPlatform::linuxDesktop, false, false);
  return theme;
}

// Built on the first call and kept until the program ends, so callers may hold the reference or
// its address.
const AppTheme& lightTheme() {
  static const AppTheme theme = buildAppTheme(AppPalette::light(), Brightness::light);
  return theme;
}

const AppTheme& darkTheme() {
  static const AppTheme theme = buildAppTheme(AppPalette::dark(), Brightness::dark);
  return theme;
}

// The theme is taken by value, so changing the transition leaves the shared light or dark theme as
// it was.
AppTheme withPageTransition(AppTheme theme, PageTransitionKind transition) {
  theme.pageTransition = transition;
  return theme;
}

namespace {

// The slot itself is returned, so that every applyAppTheme call hands the same provider reference
// to loadScreenSheet and the sheet is restyled instead of added once more.
Glib::RefPtr<Gtk::CssProvider>& themeProvider() {
  static Glib::RefPtr<Gtk::CssProvider> provider;
  return provider;
}

// Empty until the first applyAppTheme. The cursor hooks do nothing while it is empty.
std::optional<AppTheme>& appliedTheme() {
  static std::optional<AppTheme> theme;
  return theme;
}

GdkCursor* pointerCursor(GdkDisplay* display) {
  // One cursor per display, kept on the display itself. Releasing it when another display
  // shows up would free it on a connection that may already be closed, and a new display can
  // reuse the address of a closed one, so neither a single slot nor an unref is safe; the
  // cursor lives as long as its display's connection.
  static const GQuark key = g_quark_from_static_string("qv-pointer-cursor");
  auto* cursor = static_cast<GdkCursor*>(g_object_get_qdata(G_OBJECT(display), key));
  if (!cursor) {
    // GDK gives null when the cursor theme has no cursor of this name. Nothing is then kept on the
    // display, so the next call tries again, and the window simply shows its inherited cursor.
    cursor = gdk_cursor_new_from_name(display, "pointer");
    g_object_set_qdata(G_OBJECT(display), key, cursor);
  }
  return cursor;
}

// Entering a clickable control puts the pointing hand on the window that got the event;
// leaving it puts the window's own cursor back.
gboolean onCrossing(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  // The values are the emission's arguments: the widget first, then the event. Each path returns
  // TRUE because an emission hook that returns FALSE is removed for good.
  if (count < 2) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEventCrossing*>(g_value_get_boxed(&values[1]));
  if (!widget || !event || !event->window || !appliedTheme()) return TRUE;
  const Gtk::Widget* wrapped = Glib::wrap(widget);
  // A list box counts as clickable, but its cursor depends on the row under the pointer, so it is
  // left to onListMotion.
  if (!wrapped || !isClickableControl(*wrapped) || GTK_IS_LIST_BOX(widget)) return TRUE;
  // Only entering asks whether the widget is sensitive. Leaving resets the cursor in either case,
  // so a button disabled under the pointer does not keep the hand.
  if (event->type == GDK_ENTER_NOTIFY && gtk_widget_is_sensitive(widget)) {
    gdk_window_set_cursor(event->window, pointerCursor(gdk_window_get_display(event->window)));
  } else if (event->type == GDK_LEAVE_NOTIFY) {
    gdk_window_set_cursor(event->window, nullptr);
  }
  return TRUE;
}

// List rows share the list's window, so the list follows the row under the pointer.
gboolean onListMotion(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEventMotion*>(g_value_get_boxed(&values[1]));
  if (!widget || !event || !event->window || !GTK_IS_LIST_BOX(widget) || !appliedTheme()) return TRUE;
  // The position is cut to a whole pixel, 41.7 to 41, and GTK gives null where no row lies, which
  // leads to the plain cursor below.
  GtkListBoxRow* row = gtk_list_box_get_row_at_y(GTK_LIST_BOX(widget), static_cast<int>(event->y));
  const bool clickable = row && gtk_list_box_row_get_activatable(row) && gtk_widget_is_sensitive(GTK_WIDGET(row));
  gdk_window_set_cursor(event->window, clickable ? pointerCursor(gdk_window_get_display(event->window)) : nullptr);
  return TRUE;
}

void installClickCursors() {
  // The hooks serve the whole process, so a second set would run each handler twice for one event.
  static bool installed = false;
  if (installed) return;
  installed = true;
  const GType widgetType = GTK_TYPE_WIDGET;
  // The signals are registered when the widget class is initialised, so the lookups below need the
  // class to exist. The reference is kept for the life of the process.
  g_type_class_ref(widgetType);
  // An emission hook sees the signal on every widget, including those created later, so no widget
  // has to be connected by itself.
  g_signal_add_emission_hook(g_signal_lookup("enter-notify-event", widgetType), 0, onCrossing, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("leave-notify-event", widgetType), 0, onCrossing, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("motion-notify-event", widgetType), 0, onListMotion, nullptr, nullptr);
}

}  // namespace

void applyAppTheme(const AppTheme& theme) {
  applyPaletteCss(theme.palette);
  // One step above the palette's sheet, so the theme's component styles win where both
  // style the same node.
  loadScreenSheet(themeProvider(), themeCss(theme), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // A copy is stored, so the caller's theme may be a temporary. It is set before the hooks go in,
  // since they check it.
  appliedTheme() = theme;
  installClickCursors();
}

// The reference is to the live slot: a caller that keeps it sees the next applied theme, and one
// that needs the old value must copy it.
const std::optional<AppTheme>& appliedAppTheme() { return appliedTheme(); }

void applyTextRole(Gtk::Label& label, const AppTheme& theme, TextRole role) {
  auto context = label.get_style_context();
  // All the role classes are removed first, because a label that kept an earlier one would match
  // the rules of two roles.
  for (std::size_t i = 0; i < kTextRoleCount; ++i) context->remove_class(textRoleClass(static_cast<TextRole>(i)));
  context->add_class(textRoleClass(role));
  const TextStyle& style = theme.textStyle(role);
  PangoAttrList* attrs = pango_attr_list_new();
  // The list takes over the attribute. For a role without a line height the list stays empty, and
  // setting it still clears the height left by an earlier role.
  if (style.lineHeight) pango_attr_list_insert(attrs, pango_attr_line_height_new(*style.lineHeight));
  gtk_label_set_attributes(label.gobj(), attrs);
  // The label holds its own reference to the list, so the one from its creation is given back
  // here.
  pango_attr_list_unref(attrs);
}

bool isClickableControl(const Gtk::Widget& widget) {
  // The GTK type checks want a pointer that is not const; the widget is only looked at.
  GtkWidget* w = const_cast<GtkWidget*>(widget.gobj());
  // Rows are decided first and by themselves, so a row that cannot be activated never counts as
  // clickable.
  if (GTK_IS_LIST_BOX_ROW(w)) return gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(w));
  // The checks accept derived types too, so check buttons and toggle buttons pass as buttons.
  return GTK_IS_BUTTON(w) || GTK_IS_SWITCH(w) || GTK_IS_MENU_ITEM(w) || GTK_IS_COMBO_BOX(w) || GTK_IS_LIST_BOX(w);
}

}  // namespace qv

// Equal schemes must hash alike, so only fields that the comparison also looks at go in. The list
// is written by hand in a fixed order, and a new colour role belongs in it.
std::size_t std::hash<qv::ColorScheme>::operator()(const qv::ColorScheme& s) const noexcept {
  std::size_t seed = std::hash<int>{}(static_cast<int>(s.brightness));
  for (const qv::Argb* c : {&s.primary, &s.onPrimary, &s.primaryContainer, &s.onPrimaryContainer, &s.secondary,
                            &s.onSecondary, &s.secondaryContainer, &s.onSecondaryContainer, &s.tertiary,
                            &s.onTertiary, &s.tertiaryContainer, &s.onTertiaryContainer, &s.error, &s.onError,
                            &s.errorContainer, &s.onErrorContainer, &s.surface, &s.onSurface,
                            &s.surfaceContainerLowest, &s.surfaceContainerLow, &s.surfaceContainer,
                            &s.surfaceContainerHigh, &s.surfaceContainerHighest, &s.onSurfaceVariant, &s.outline,
                            &s.outlineVariant, &s.shadow, &s.scrim, &s.inverseSurface, &s.onInverseSurface,
                            &s.inversePrimary, &s.surfaceTint})
    qv::hashCombine(seed, std::hash<qv::Argb>{}(*c));
  return seed;
}

std::size_t std::hash<qv::TextStyle>::operator()(const qv::TextStyle& s) const noexcept {
  std::size_t seed = std::hash<double>{}(s.size);
  qv::hashCombine(seed, std::hash<int>{}(s.weight));
  qv::hashCombine(seed, std::hash<double>{}(s.letterSpacing));
  // A style without a line height hashes as if it were -1, a value no real line height takes. Even
  // a clash would only cost a comparison.
  qv::hashCombine(seed, std::hash<double>{}(s.lineHeight.value_or(-1)));
  qv::hashCombine(seed, std::hash<qv::Argb>{}(s.colour));
  return seed;
}

std::size_t std::hash<qv::AppTheme>::operator()(const qv::AppTheme& t) const noexcept {
  std::size_t seed = std::hash<qv::AppPalette>{}(t.palette);
  qv::hashCombine(seed, std::hash<int>{}(static_cast<int>(t.brightness)));
  qv::hashCombine(seed, std::hash<qv::ColorScheme>{}(t.colors));
  // The styles go in by role order, so the same styles given to other roles generally lead to
  // another hash.
  for (const auto& s : t.text) qv::hashCombine(seed, std::hash<qv::TextStyle>{}(s));
  qv::hashCombine(seed, std::hash<std::string>{}(t.fontFamily));
  qv::hashCombine(seed, std::hash<std::string>{}(t.fallbackFontFamily));
  qv::hashCombine(seed, std::hash<int>{}(static_cast<int>(t.pageTransition)));
  return seed;
}
