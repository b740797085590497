/*
 * Keeps a hand-painted checkbox, a sentence with two links and an error line in step with one set
 * of options. The setters write to options_ first and then refresh the widgets, and the checkbox
 * paints from its owner's options, so it holds no state of its own. A tap on the box only reports
 * the opposite value through onChanged; the tick moves when setAccepted is called. A tap on a link
 * passes its short name to activateDocument, which builds the address and opens it.
 */
#include "auth/email/terms_acceptance.h"

#include <glibmm/markup.h>

#include <fmt/format.h>

#include <cmath>

#include "auth/email/email_texts.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/haptics.h"
#include "ui/kit/links.h"
#include "ui/kit/with_tap_haptic.h"

namespace qv {

// Strips all trailing slashes because both paths start with one: "site//" and
// "/docs/privacy-policy" give "site/docs/privacy-policy". An empty site leaves the bare path.
std::string termsDocumentUrl(const std::string& siteUrl, const char* path) {
  std::string base = siteUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

// A 20 px rounded square: the border (danger while there is an error), filled with a tick
// while checked.
class TermsAcceptance::Checkbox : public AuthButtonBase {
 public:
  explicit Checkbox(TermsAcceptance& owner) : owner_(owner) {
    set_name("TermsCheckbox");
    box_.set_size_request(22, 22);
    box_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) { return draw(cr); }, false);
    add(box_);
    set_valign(Gtk::ALIGN_START);
  }
  void refreshLook() override {
    // Sensitivity comes from whether an action is set, not from options_.enabled, so setEnabled
    // works by giving or taking the action.
    set_sensitive(hasAction());
    box_.queue_draw();
  }

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const AppPalette& p = paletteOf(*this);
    // The square spans 1 to 21 inside the 22 px area, so the half of the 1.4 px border that falls
    // outside the path is not clipped.
    const double s = 20, x = 1, y = 1;
    roundedRectPath(cr, x, y, s, s, 5);
    if (owner_.options_.accepted) {
      setSourceArgb(cr, p.inverseFill);
      // Keeps the path for the border stroke below; a plain fill would consume it and a checked
      // box would lose its border.
      cr->fill_preserve();
    }
    setSourceArgb(cr, owner_.options_.error ? p.danger : p.border);
    cr->set_line_width(1.4);
    cr->stroke();
    if (owner_.options_.accepted) {
      setSourceArgb(cr, p.onInverse);
      cr->set_line_width(2);
      cr->move_to(x + 5, y + 10.5);
      cr->line_to(x + 8.5, y + 14);
      cr->line_to(x + 15, y + 6.5);
      cr->stroke();
    }
    return true;
  }
  TermsAcceptance& owner_;
  Gtk::DrawingArea box_;
};

TermsAcceptance::TermsAcceptance(Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      options_(std::move(options)),
      errorLabel_("", PaletteTextStyle{.size = 12.5, .colour = &AppPalette::danger}) {
  set_name("TermsAcceptance");
  checkbox_ = Gtk::manage(new Checkbox(*this));
  sentence_.set_line_wrap(true);
  sentence_.set_xalign(0);
  sentence_.set_hexpand(true);
  // Connected ahead of the default handler and returning true, so GTK does not try to open the
  // bare word "terms" or "privacy" as an address.
  sentence_.signal_activate_link().connect(
      [this](const Glib::ustring& which) {
        activateDocument(which);
        return true;
      },
      false);
  row_.pack_start(*checkbox_, Gtk::PACK_SHRINK);
  row_.pack_start(sentence_, Gtk::PACK_EXPAND_WIDGET);
  errorLabel_.set_xalign(0);
  errorLabel_.set_line_wrap(true);
  // Keeps show_all calls from revealing an empty error line; setError alone decides whether it
  // shows.
  errorLabel_.set_no_show_all(true);
  pack_start(row_, Gtk::PACK_SHRINK);
  pack_start(errorLabel_, Gtk::PACK_SHRINK);
  show_all_children();
  setEnabled(options_.enabled);
  setError(options_.error);
  refreshSentence();
}

// The texts and colours are looked up from the widget's place in the tree, so the markup made in
// the constructor is rebuilt after each move.
void TermsAcceptance::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  refreshSentence();
}

void TermsAcceptance::refreshSentence() {
  const EmailTexts& t = emailTextsOf(*this);
  const AppPalette& p = paletteOf(*this);
  // Drops the alpha byte, since the markup is given #rrggbb: 0xFF1A2B3C becomes #1a2b3c.
  const auto colour = [](Argb c) { return fmt::format("#{:06x}", c.value & 0xFFFFFFu); };
  const auto link = [&](const char* which, std::string_view name) {
    return fmt::format("<a href=\"{}\"><span weight=\"600\" underline=\"single\" foreground=\"{}\">{}</span></a>",
                       which, colour(p.textPrimary), Glib::Markup::escape_text(std::string(name)).raw());
  };
  sentence_.set_markup(fmt::format("<span size=\"{}\" foreground=\"{}\">{}{}{}{}</span>", 13 * PANGO_SCALE,
                                   colour(p.textSecondary), Glib::Markup::escape_text(std::string(t.termsPrefix)).raw(),
                                   link("terms", t.termsOfService),
                                   Glib::Markup::escape_text(std::string(t.termsMiddle)).raw(),
                                   link("privacy", t.privacyPolicy)));
  sentence_.set_track_visited_links(false);
}

// Any name other than "privacy" opens the terms. A given opener takes the address and ends the
// call; otherwise an address that does not parse opens nothing.
void TermsAcceptance::activateDocument(const std::string& which) {
  const std::string url =
      termsDocumentUrl(options_.siteUrl, which == "privacy" ? kPrivacyPath : kTermsPath);
  if (options_.open) {
    options_.open(url);
    return;
  }
  const auto uri = parseLinkUri(url);
  if (!uri) return;
  openExternalLink(*uri, LinkSchemes{"https"}, this).detach();
}

// Does not call onChanged, so an owner may call it from inside that callback without a loop.
void TermsAcceptance::setAccepted(bool accepted) {
  options_.accepted = accepted;
  checkbox_->queue_draw();
  checkbox_->refreshLook();
}

void TermsAcceptance::setEnabled(bool enabled) {
  options_.enabled = enabled;
  // The value is read at the tap, not when the action is set, so setAccepted need not renew the
  // action.
  checkbox_->setAction(enabled ? std::function<void()>(
                                     [this] { withTapHaptic<bool>(options_.onChanged)(!options_.accepted); })
                               : std::function<void()>());
  // The links stay live while the checkbox is disabled, so the documents can still be read.
  sentence_.set_sensitive(true);
}

void TermsAcceptance::setError(std::optional<std::string> error) {
  options_.error = std::move(error);
  errorLabel_.setText(options_.error.value_or(""));
  errorLabel_.set_visible(options_.error.has_value());
  checkbox_->refreshLook();
}

}  // namespace qv

namespace qv {
// Defined here because the header only forward-declares Checkbox, and the conversion to its base
// needs the full type.
AuthButtonBase& TermsAcceptance::checkbox() { return *checkbox_; }
}  // namespace qv
