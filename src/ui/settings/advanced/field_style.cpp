#include "ui/settings/advanced/field_style.h"

#include <fmt/format.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <memory>
#include <optional>

#include "ui/kit/fonts.h"

namespace qv {

namespace {

constexpr const char* kFieldClass = "qv-field";
constexpr const char* kErrorClass = "qv-field-error";

struct FieldLook {
  Glib::RefPtr<Gtk::CssProvider> provider = Gtk::CssProvider::create();
  std::optional<AppPalette> shown;
};

void restyle(Gtk::Entry& entry, FieldLook& look) {
  const AppPalette& palette = paletteOf(entry);
  // Loading the style updates the entry once more; the same palette then stops here.
  if (look.shown && *look.shown == palette) return;
  look.shown = palette;
  look.provider->load_from_data(fieldCss(palette));
}

}  // namespace

PaletteTextStyle fieldTextStyle() { return {.size = 13.5, .colour = &AppPalette::textPrimary}; }

std::string fieldCss(const AppPalette& p) {
  return fmt::format(
      "entry.qv-field {{ font-family: {}; font-size: 13.5px; color: {}; caret-color: {}; background: none; "
      "background-color: transparent; box-shadow: none; border: 1px solid {}; border-radius: 14px; "
      "padding: 8px 10px; min-height: 0; }}\n"
      "entry.qv-field:focus {{ border-color: {}; }}\n"
      "entry.qv-field.qv-field-error, entry.qv-field.qv-field-error:focus {{ border-color: {}; }}\n"
      "entry.qv-field selection {{ background-color: {}; color: {}; }}\n",
      textFontFamilies(), p.textPrimary.css(), p.textPrimary.css(), p.border.css(), p.textMuted.css(), p.danger.css(),
      p.inverseFill.css(), p.onInverse.css());
}

void fieldDecoration(Gtk::Entry& entry) {
  if (entry.get_style_context()->has_class(kFieldClass)) return;
  auto look = std::make_shared<FieldLook>();
  entry.get_style_context()->add_class(kFieldClass);
  entry.get_style_context()->add_provider(look->provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  entry.set_has_frame(true);
  restyle(entry, *look);
  entry.signal_style_updated().connect([&entry, look] { restyle(entry, *look); });
  entry.signal_hierarchy_changed().connect([&entry, look](Gtk::Widget*) { restyle(entry, *look); });
}

void setFieldError(Gtk::Entry& entry, bool error) {
  auto style = entry.get_style_context();
  if (error)
    style->add_class(kErrorClass);
  else
    style->remove_class(kErrorClass);
}

bool fieldShowsError(const Gtk::Entry& entry) { return entry.get_style_context()->has_class(kErrorClass); }

}  // namespace qv
