/*
 * Shows a text body through one of two child views, picked from the text at each change.
 * MessageText keeps its child while the kind of text stays the same and replaces it when the kind
 * changes. The HTML child keeps its text in a state object and builds its layout from it as a
 * whole: at once for a new text or palette, and in a microtask when the state itself asks for it.
 */
#include "ui/kit/rich_text/message_text.h"

#include "platform/async/microtask.h"
#include "ui/kit/links.h"
#include "ui/kit/rich_text/rich_text_view.h"
#include "ui/kit/widget_ref.h"

namespace qv {

HtmlMessageText::HtmlMessageText(std::string text)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      state_({.openLink = [this](const std::string& href) { openRichTextLink(href, this); },
              .shown = [this] { return screen_.mounted() && WidgetRef(*this).shown(); },
              .rebuild = [this] { scheduleRebuild(); }}) {
  state_.setText(text);
  rebuild();
}

HtmlMessageText::~HtmlMessageText() { screen_.release(); }

void HtmlMessageText::setText(std::string text) {
  if (state_.setText(text)) rebuild();
}

void HtmlMessageText::on_style_updated() {
  Gtk::Box::on_style_updated();
  if (builtFor_ != paletteOf(*this)) rebuild();
}

// A tap on a hidden span runs inside the text's own event handler: the layout it belongs to
// is replaced once that handler has returned.
void HtmlMessageText::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  async::scheduleMicrotask(screen_.guard([this] {
    // Cleared before the rebuild, so that a request raised during it can queue another.
    rebuildQueued_ = false;
    rebuild();
  }));
}

void HtmlMessageText::rebuild() {
  delete view_;  // a managed child leaves its box by being deleted
  builtFor_ = paletteOf(*this);
  view_ = buildRichTextView(state_, *this);
  pack_start(*view_, Gtk::PACK_SHRINK);
}

MessageText::MessageText(std::string text) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) { setText(std::move(text)); }

void MessageText::setText(std::string text) {
  // set_ lets the first call through even with an empty text, which equals the initial text_;
  // without it neither view would be built.
  if (set_ && text == text_) return;
  set_ = true;
  text_ = std::move(text);
  const bool html = hasKnownHtmlTag(text_);
  if (html && html_) return html_->setText(text_);
  if (!html && markdown_) return markdown_->setText(text_);
  delete html_;
  delete markdown_;
  html_ = nullptr;
  markdown_ = nullptr;
  if (html) {
    html_ = Gtk::manage(new HtmlMessageText(text_));
    pack_start(*html_, Gtk::PACK_SHRINK);
    html_->show();
  } else {
    markdown_ = Gtk::manage(new MarkdownView(text_));
    pack_start(*markdown_, Gtk::PACK_SHRINK);
    markdown_->show();
  }
}

}  // namespace qv
