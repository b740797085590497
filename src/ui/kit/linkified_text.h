#pragma once
// A plain text whose web addresses can be clicked: each detected link opens in the desktop's
// handler, or is copied with a toast when it cannot be opened.
//
//   auto* text = Gtk::manage(new LinkifiedText(message, {.size = 14}));

#include <functional>
#include <string>
#include <vector>

#include "ui/kit/links.h"
#include "ui/kit/screen_state.h"
#include "ui/kit/tap_text.h"

namespace qv {

// The segments of the current text and one tap handler per link segment, in segment order.
class LinkifiedTextState {
 public:
  // Splits the text anew when it differs from the current one (true then).
  bool update(const std::string& text, const std::function<void(const std::string& address)>& open);
  const std::string& text() const { return text_; }
  const std::vector<LinkSegment>& segments() const { return segments_; }
  const std::vector<std::function<void()>>& handlers() const { return handlers_; }

 private:
  bool started_ = false;
  std::string text_;
  std::vector<LinkSegment> segments_;
  std::vector<std::function<void()>> handlers_;
};

class LinkifiedText : public TapText {
 public:
  explicit LinkifiedText(std::string text = {}, TextRunStyle style = {});
  ~LinkifiedText() override;

  void setText(std::string text);
  void setTextStyle(TextRunStyle style);
  const LinkifiedTextState& state() const { return state_; }

  // While the view is shown: open the address, or copy it with the failure toast.
  void openDetectedLink(const std::string& address);

 protected:
  void on_style_updated() override;

 private:
  void rebuild();

  ScreenState screen_{*this};
  LinkifiedTextState state_;
  TextRunStyle style_;
};

}  // namespace qv
