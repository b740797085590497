#pragma once
// Attachments inside a message: a picture tile that opens the full picture in a viewer over
// the whole window, and a file row that downloads the file and opens it (or its folder).

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/stack.h>

#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/support/chat_records.h"

namespace qv {

class AppL;

// Where the views get what they load: the container that holds the attachments' bytes and the
// service client, and the API's base address (the only origin pictures come from).
struct ConversationMedia {
  state::ProviderContainer* container = nullptr;
  std::string apiBaseUrl;
};

// Decodes the bytes of a picture (PNG, JPEG, GIF, WebP or HEIC) at `width` pixels wide (its
// own size when none); null for anything else.
Glib::RefPtr<Gdk::Pixbuf> decodeAttachmentImage(const std::string& bytes, std::optional<int> width);

// A picture drawn to cover or fit its allocation, zoomable (0.8 to 2.5) and draggable when asked.
class PictureCanvas : public Gtk::DrawingArea {
 public:
  enum class Fit { cover, contain };
  PictureCanvas(Fit fit, bool zoomable);
  void setPixbuf(Glib::RefPtr<Gdk::Pixbuf> pixbuf);
  const Glib::RefPtr<Gdk::Pixbuf>& pixbuf() const { return pixbuf_; }
  double zoom() const { return zoom_; }
  void setZoom(double zoom);
  // Rounds the picture's corners (the conversation's tiles); 0 leaves them square.
  void setCornerRadius(double radius);
  // Whether the pointer moved the picture since the button went down (a drag, not a tap).
  bool dragged() const { return dragged_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_scroll_event(GdkEventScroll* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;

 private:
  Fit fit_;
  bool zoomable_;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
  double zoom_ = 1.0;
  double cornerRadius_ = 0;
  double panX_ = 0, panY_ = 0, dragX_ = 0, dragY_ = 0, pressX_ = 0, pressY_ = 0;
  bool dragged_ = false;
};

class AttachmentImage : public Gtk::Stack {
 public:
  enum class Shown { placeholder, image, error };
  struct Inputs {
    std::string url;  // absolute, or empty
    PictureCanvas::Fit fit = PictureCanvas::Fit::cover;
    Gtk::Widget* placeholder = nullptr;  // managed
    Gtk::Widget* error = nullptr;        // managed
    std::function<void()> onAttachmentLoaded;
    std::optional<int> decodeWidth;
    bool zoomable = false;
  };
  AttachmentImage(Inputs inputs, const ConversationMedia& media);
  ~AttachmentImage() override;
  Shown shown() const { return shown_; }
  PictureCanvas& canvas() { return canvas_; }
  Gtk::EventBox& errorTarget() { return errorBox_; }
  const std::string& url() const { return inputs_.url; }
  // What a tap on the error view does: the URL's failed value goes, which fetches again.
  void retry();

 private:
  void show(Shown shown);
  Inputs inputs_;
  ConversationMedia media_;
  PictureCanvas canvas_;
  Gtk::EventBox errorBox_;
  Shown shown_ = Shown::placeholder;
  bool reported_ = false;
  async::Subscription subscription_;
  async::AliveToken alive_;
};

// One attachment: a picture tile for an image, a file row for anything else.
class AttachmentTile : public Gtk::EventBox {
 public:
  AttachmentTile(const SupportAttachment& attachment, std::function<void()> onAttachmentLoaded,
                 const ConversationMedia& media);
  bool isImage() const { return image_ != nullptr; }
  AttachmentImage* image() const { return image_; }
  // The full-size URL the tap opens.
  const std::string& fullUrl() const { return fullUrl_; }
  // What a tap does (the tests press it without a pointer).
  void activate();

 private:
  SupportAttachment attachment_;
  ConversationMedia media_;
  std::string fullUrl_;
  AttachmentImage* image_ = nullptr;
};

// The full-screen picture: black, a close button and the file name above it.
class ImageViewerPage : public Gtk::EventBox {
 public:
  ImageViewerPage(const AppL& texts, std::string url, std::optional<std::string> title, const ConversationMedia& media,
                  std::function<void()> close);
  AttachmentImage& image() { return *image_; }
  void close();

 private:
  AttachmentImage* image_ = nullptr;
  std::function<void()> close_;
};

// Opens the viewer over the application's pages (a popup of the router the context reaches,
// else a dialog of its window).
void openImageViewer(const Gtk::Widget& context, std::optional<std::string> fileName, std::string fullUrl,
                     const ConversationMedia& media);

}  // namespace qv
