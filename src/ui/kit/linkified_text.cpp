/*
 * Shows a text in which detected web addresses are styled and clickable. A small state object
 * splits the text and builds one handler per link; the widget turns those segments into styled
 * runs whenever the text, the style or the theme changes. A click leads back to
 * openDetectedLink(), which hands the address to openLinkOrCopy().
 */
#include "ui/kit/linkified_text.h"

#include "ui/kit/app_palette.h"
#include "ui/kit/widget_ref.h"

namespace qv {

bool LinkifiedTextState::update(const std::string& text, const std::function<void(const std::string&)>& open) {
  // Without started_, a first update with an empty text would look like no change and return
  // false.
  if (started_ && text == text_) return false;
  started_ = true;
  text_ = text;
  handlers_.clear();
  segments_ = splitLinks(text_);
  for (const auto& segment : segments_) {
    if (segment.url) handlers_.push_back([open, address = *segment.url] { open(address); });
  }
  return true;
}

LinkifiedText::LinkifiedText(std::string text, TextRunStyle style) : style_(std::move(style)) {
  state_.update(text, [this](const std::string& address) { openDetectedLink(address); });
  rebuild();
}

// Released before the members and the base widget are destroyed, so the screen state lets go while
// the widget is still whole.
LinkifiedText::~LinkifiedText() { screen_.release(); }

void LinkifiedText::setText(std::string text) {
  if (state_.update(text, [this](const std::string& address) { openDetectedLink(address); })) rebuild();
}

void LinkifiedText::setTextStyle(TextRunStyle style) {
  if (style == style_) return;
  style_ = std::move(style);
  rebuild();
}

void LinkifiedText::openDetectedLink(const std::string& address) {
  if (!screen_.mounted() || !WidgetRef(*this).shown()) return;
  openLinkOrCopy(*this, address);
}

void LinkifiedText::on_style_updated() {
  TapText::on_style_updated();
  // The palette may have changed with the theme.
  rebuild();
}

void LinkifiedText::rebuild() {
  const AppPalette& palette = paletteOf(*this);
  StyledText styled;
  if (state_.handlers().empty()) {
    styled.append(state_.text(), style_);
    setStyledText(std::move(styled));
    return;
  }
  TextRunStyle link = style_;
  link.colour = palette.inverseFill;
  link.underline = true;
  // Pango draws underlines opaque: the 60 % line is mixed with the ground it lies on.
  link.underlineColour = lerpArgb(palette.background, palette.inverseFill, 0.6).withAlpha(0xFF);
  // Handlers exist only for link segments, so this index advances separately from the loop and
  // must follow the same order in which update() filled the list.
  std::size_t handler = 0;
  for (const auto& segment : state_.segments()) {
    if (segment.url) {
      styled.append(segment.text, link, state_.handlers()[handler++]);
    } else {
      styled.append(segment.text, style_);
    }
  }
  setStyledText(std::move(styled));
}

}  // namespace qv
