#pragma once
// One news post: its picture (16:9, from a safe https address only), title, the caller's
// date text and the body as a MessageText.
//
//   auto* card = Gtk::manage(new NewsCard(item, dateLine, 18));

#include <gtkmm/box.h>

#include <optional>
#include <string>

#include "service/models/account/news_records.h"
#include "ui/kit/rich_text/message_text.h"
#include "ui/kit/rich_text/network_image.h"
#include "ui/kit/tap_text.h"

namespace qv {

class NewsCard : public Gtk::Box {
 public:
  NewsCard(NewsItem item, std::string dateText, double titleSize);

  const NewsItem& item() const { return item_; }

  // The picture, when the post has an address.
  NetworkImage* image() const { return image_; }
  TapText& title() { return title_; }
  TapText& subtitle() { return subtitle_; }
  MessageText& body() { return body_; }

 protected:
  void on_style_updated() override;

 private:
  void restyle();

  NewsItem item_;
  std::string dateText_;
  double titleSize_;
  NetworkImage* image_ = nullptr;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  TapText title_;
  TapText subtitle_;
  MessageText body_;
  std::optional<AppPalette> styledFor_;
};

}  // namespace qv
