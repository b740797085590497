/*
 * Keeps the text of a GTK text view within a limit counted in UTF-16 units and lays a hint over it
 * while it is empty. Two signals of the buffer do the work: the insert signal trims what would not
 * fit before it is stored, and the changed signal updates the hint and then calls the owner's
 * callback. The buffer is the only copy of the text, so text() and units() read it afresh each
 * time. Colours are applied when the widget is mapped, since the palette depends on where it sits.
 */
#include "ui/kit/limited_text_field.h"

#include <fmt/format.h>

#include "platform/text/text.h"
#include "ui/kit/app_palette.h"

namespace qv {

// ---- LimitedTextField ----

LimitedTextField::LimitedTextField(std::size_t maxUnits, int minLines, int maxLines, const std::string& hint, bool capitalise)
    : maxUnits_(maxUnits), hint_(hint, {.size = 14, .colour = &AppPalette::textFaint}) {
  constexpr int kLine = 20;
  constexpr int kPad = 10;
  view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  view_.set_left_margin(12);
  view_.set_right_margin(12);
  view_.set_top_margin(kPad);
  view_.set_bottom_margin(kPad);
  view_.set_accepts_tab(false);
  view_.set_input_hints(capitalise ? Gtk::INPUT_HINT_UPPERCASE_SENTENCES : Gtk::INPUT_HINT_NONE);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Heights are whole lines plus padding above and below: 3 lines give 3 × 20 + 2 × 10 = 80 px.
  // Between minimum and maximum the field grows with its text, then it scrolls.
  scroller_.set_min_content_height(minLines * kLine + 2 * kPad);
  scroller_.set_max_content_height(maxLines * kLine + 2 * kPad);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_shadow_type(Gtk::SHADOW_IN);
  scroller_.add(view_);
  add(scroller_);
  hint_.set_halign(Gtk::ALIGN_START);
  hint_.set_valign(Gtk::ALIGN_START);
  hint_.set_margin_start(14);
  hint_.set_margin_top(kPad);
  add_overlay(hint_);
  set_overlay_pass_through(hint_, true);
  auto buffer = view_.get_buffer();
  // Typing stops at the limit: the part of an insertion beyond it is dropped, never half a pair.
  buffer->signal_insert().connect(
      [this](const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int) {
        // The trimmed text is inserted from within this handler, which emits the same signal
        // again; the flag lets that inner insertion through. With a limit of 10 and 8 units
        // present, room is 2, so "abc" is stopped and "ab" inserted instead.
        if (inserting_) return;
        const std::size_t room = units() >= maxUnits_ ? 0 : maxUnits_ - units();
        if (text::utf16Length(text.raw()) <= room) return;
        auto buffer = view_.get_buffer();
        buffer->signal_insert().emission_stop();
        const std::string fits(text::cutToUtf16(text.raw(), room));
        if (fits.empty()) return;
        inserting_ = true;
        auto place = at;
        buffer->insert(place, fits);
        inserting_ = false;
      },
      false);
  buffer->signal_changed().connect([this] {
    showHint();
    if (changed_) changed_();
  });
  // The field's colours follow the palette of the place it is shown in.
  signal_map().connect([this] {
    const AppPalette& p = paletteOf(*this);
    // The provider is attached once and only its contents are reloaded on later maps, so providers
    // don't pile up.
    if (!css_) {
      css_ = Gtk::CssProvider::create();
      for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&view_), static_cast<Gtk::Widget*>(&scroller_)})
        w->get_style_context()->add_provider(css_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    css_->load_from_data(fmt::format("textview, textview text {{ background-color: {}; color: {}; }} "
                                     "scrolledwindow {{ border: 1px solid {}; border-radius: 12px; }}",
                                     p.surfaceHigh.css(), p.textPrimary.css(), p.border.css()));
  });
  show_all();
  showHint();
}

void LimitedTextField::setHint(const std::string& hint) { hint_.setText(hint); }

std::string LimitedTextField::text() const {
  auto buffer = const_cast<Gtk::TextView&>(view_).get_buffer();
  return buffer->get_text(false).raw();
}

void LimitedTextField::setText(const std::string& value) {
  // Cutting beforehand means the insert handler finds enough room in the emptied buffer and lets
  // the text pass whole.
  view_.get_buffer()->set_text(std::string(text::cutToUtf16(value, maxUnits_)));
}

std::size_t LimitedTextField::units() const { return text::utf16Length(text()); }

void LimitedTextField::setEnabled(bool enabled) {
  view_.set_sensitive(enabled);
  view_.set_editable(enabled);
}

void LimitedTextField::showHint() { hint_.set_visible(text().empty()); }

}  // namespace qv
