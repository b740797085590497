/*
 * Builds the amount entry and the preset chips, coloured from the palette. The text of the field
 * lives in the entry buffer handed in by the caller: a change is first cut to a possible amount
 * there, then the entry is resized to its figures, and only then does the caller's callback run. A
 * chip keeps its value and selection and works out its figure size from the width it is given; a
 * change of either goes through refreshLook, which sets the whole look anew.
 */
#include "features/billing/topup/top_up_controls.h"

#include <algorithm>

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "features/billing/topup/top_up_amount.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/fonts.h"

namespace qv {

namespace {

constexpr double kFigurePx = 40;

// The entry's own chrome goes; its figures are the kit's monospace at 40 px.
Glib::RefPtr<Gtk::CssProvider> amountCss(const AppPalette& palette) {
  auto css = Gtk::CssProvider::create();
  // Alpha sits in the top byte as 0 to 255, while CSS takes 0 to 1: a top byte of 0x80 is 128 /
  // 255, about 0.5.
  const auto rgba = [](Argb c) {
    return "rgba(" + std::to_string((c.value >> 16) & 0xFF) + "," + std::to_string((c.value >> 8) & 0xFF) + "," +
           std::to_string(c.value & 0xFF) + "," + std::to_string(((c.value >> 24) & 0xFF) / 255.0) + ")";
  };
  css->load_from_data("entry { font-family: \"" + std::string(kMonoFontFamily) + "\"; font-size: " +
                      std::to_string(static_cast<int>(kFigurePx)) +
                      "px; font-weight: 500; letter-spacing: -0.8px; border: none; box-shadow: none; outline: none; "
                      "background: transparent; padding: 0; min-height: 0; color: " +
                      rgba(palette.textPrimary) + "; caret-color: " + rgba(palette.textPrimary) + "; }\n" +
                      "entry placeholder { color: " + rgba(palette.textFaint) + "; }\n");
  return css;
}

}  // namespace

// ---- TopUpAmountField ----

TopUpAmountField::TopUpAmountField(Glib::RefPtr<Gtk::EntryBuffer> controller, std::string label,
                                   std::function<void()> changed)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      controller_(std::move(controller)),
      changed_(std::move(changed)),
      caption_(std::move(label)),
      entry_(controller_),
      sign_("₽", {.size = 28, .weight = 500, .colour = &AppPalette::textMuted, .family = std::string(kMonoFontFamily)}) {
  set_name("TopUpAmountField");
  caption_.set_xalign(0);
  column_.pack_start(caption_, Gtk::PACK_SHRINK);
  entry_.set_name("TopUpAmountEntry");
  entry_.set_has_frame(false);
  entry_.set_alignment(0.5);
  entry_.set_placeholder_text("0");
  entry_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
  entry_.set_valign(Gtk::ALIGN_BASELINE);
  sign_.set_valign(Gtk::ALIGN_BASELINE);
  line_.set_halign(Gtk::ALIGN_CENTER);
  line_.set_baseline_position(Gtk::BASELINE_POSITION_CENTER);
  line_.pack_start(entry_, Gtk::PACK_SHRINK);
  line_.pack_start(sign_, Gtk::PACK_SHRINK);
  column_.pack_start(line_, Gtk::PACK_SHRINK);
  card_ = Gtk::manage(new SurfaceCard(column_, {.insetH = 16, .insetV = 14, .radius = 18}));
  pack_start(*card_, Gtk::PACK_SHRINK);
  entry_.signal_changed().connect([this] { onChanged(); });
  // The buffer may arrive with text in it, for which no changed signal comes, so the first width
  // is set by hand.
  fitWidth();
  show_all();
}

void TopUpAmountField::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  restyle();
}

void TopUpAmountField::on_style_updated() {
  Gtk::Box::on_style_updated();
  restyle();
}

void TopUpAmountField::restyle() {
  const AppPalette& palette = paletteOf(*this);
  // Only these two colours go into the style sheet, so a style update that leaves both alone keeps
  // the provider. The test of css_ makes the first call build one whatever the colours are.
  if (css_ && palette.textPrimary == cssText_ && palette.textFaint == cssHint_) return;
  auto style = entry_.get_style_context();
  // Without this each palette change would leave one more provider on the entry.
  if (css_) style->remove_provider(css_);
  css_ = amountCss(palette);
  cssText_ = palette.textPrimary;
  cssHint_ = palette.textFaint;
  // One step above the application priority, so that these rules win over a style sheet added at
  // that priority.
  style->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void TopUpAmountField::onChanged() {
  // Setting the buffer below emits changed again from inside this call. The nested call ends here,
  // so the callback runs once for the outer signal and sees the text already cut.
  if (filtering_) return;
  const std::string text = controller_->get_text();
  const std::string kept = topUpAmountPrefix(text);
  if (kept != text) {
    filtering_ = true;
    controller_->set_text(kept);
    // Replacing the text loses the cursor's place; -1 puts it after the last character.
    entry_.set_position(-1);
    filtering_ = false;
  }
  fitWidth();
  if (changed_) changed_();
}

void TopUpAmountField::fitWidth() {
  // The line is centred as a whole, so the sign stays beside the figures.
  const int chars = std::max<int>(1, static_cast<int>(g_utf8_strlen(controller_->get_text().c_str(), -1)));
  // Characters are counted, not bytes, and an empty field keeps room for one, the "0" of the
  // placeholder. Setting both widths to the same count ties the entry to its text.
  entry_.set_width_chars(chars);
  entry_.set_max_width_chars(chars);
}

// ---- AmountPresetChip ----

AmountPresetChip::AmountPresetChip(double value, bool selected, std::function<void()> tap)
    : KitButton(std::move(tap)), value_(value), selected_(selected), label_(formatMoneyShort(value)) {
  set_name("AmountPresetChip");
  surface_.setInsets(4, 10);
  label_.set_halign(Gtk::ALIGN_CENTER);
  surface_.add(label_);
  show_all_children();
  refreshLook();
}

void AmountPresetChip::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  refreshLook();
}

void AmountPresetChip::refreshLook() {
  set_sensitive(hasAction());
  // Selection swaps the colours: the fill takes the text colour and the figure takes the
  // background colour, so the two must change together.
  surface_.setLook({.fill = selected_ ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::surfaceHigh),
                    .outline = selected_ ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::border),
                    .outlineWidth = 1,
                    .radius = 14});
  label_.setStyle({.size = size_,
                   .weight = 600,
                   .colour = selected_ ? PaletteColour(&AppPalette::background) : PaletteColour(&AppPalette::textPrimary),
                   .family = std::string(kMonoFontFamily),
                   .tabularFigures = true});
}

// Measures only when the width has changed. The label text is fixed at construction, so the size
// depends on the width alone, and a further layout pass at the same width changes nothing.
void AmountPresetChip::on_size_allocate(Gtk::Allocation& allocation) {
  if (allocation.get_width() != fittedWidth_) {
    fittedWidth_ = allocation.get_width();
    // Measured at the full size; a chip too narrow for it takes the figure down to fit.
    auto layout = label_.create_pango_layout("");
    layout->set_markup(paletteMarkup(label_, {.size = kFigureSize, .weight = 600, .family = std::string(kMonoFontFamily)},
                                     label_.plainText()));
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    const int room = std::max(1, fittedWidth_ - 10);
    // The figure shrinks in proportion: a 50 px chip has room for 40, and a figure 56 px wide gets
    // 14 * 40 / 56 = 10. The floor is 8. Starting from kFigureSize and not from size_ lets a chip
    // that widens again grow back to 14.
    const double next = width > room ? std::max(8.0, kFigureSize * room / width) : kFigureSize;
    if (next != size_) {
      size_ = next;
      refreshLook();
    }
  }
  KitButton::on_size_allocate(allocation);
}

}  // namespace qv
