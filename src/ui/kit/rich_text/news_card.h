#pragma once
// One news post: its picture (16:9, from a safe https address only), title, the caller's
// subtitle (a date line) and the body as a MessageText.
//
//   auto* card = Gtk::manage(new NewsCard({item.title, item.content, item.imageUrl}, dateLine, 18));

#include <gtkmm/box.h>

#include <optional>
#include <string>

#include "ui/kit/rich_text/message_text.h"
#include "ui/kit/rich_text/network_image.h"
#include "ui/kit/tap_text.h"

namespace qv {

// What the card shows of a news post: its "title", "content" and "image_url".
struct NewsCardPost {
  std::string title;
  std::string content;
  std::optional<std::string> imageUrl;
};

class NewsCard : public Gtk::Box {
 public:
  NewsCard(NewsCardPost post, std::string subtitle, double titleSize);

  // The picture, when the post has an address.
  NetworkImage* image() const { return image_; }
  TapText& title() { return title_; }
  TapText& subtitle() { return subtitle_; }
  MessageText& body() { return body_; }

 protected:
  void on_style_updated() override;

 private:
  void restyle();

  NewsCardPost post_;
  std::string subtitleText_;
  double titleSize_;
  NetworkImage* image_ = nullptr;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  TapText title_;
  TapText subtitle_;
  MessageText body_;
  std::optional<AppPalette> styledFor_;
};

}  // namespace qv
