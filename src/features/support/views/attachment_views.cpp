/*
 * Turns the attachments of a support message into widgets, from fetched bytes to a zoomable
 * picture. AttachmentTile resolves the addresses and shows either an AttachmentImage or a file
 * row. AttachmentImage listens to the bytes held in the container, has decodeAttachmentImage check
 * and decode them, and hands the result to its PictureCanvas, or shows its placeholder or error
 * view. A tap on a picture tile goes through openImageViewer, which has the router show an
 * ImageViewerPage with a second, zoomable AttachmentImage. The container is held as a plain
 * pointer, so it has to outlive these widgets.
 */
#include "features/support/views/attachment_views.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbufloader.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "features/support/views/attachment_bytes.h"
#include "features/support/views/attachment_rules.h"
#include "features/support/views/conversation_texts.h"
#include "features/support/views/in_app_links.h"
#include "features/support/views/support_widgets.h"
#include "platform/router/router.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

namespace {

// Only pictures are decoded: the loaders of other formats (vector drawings among them) are
// never handed bytes from the service.
bool isPictureFormat(const std::string& bytes) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    // The length is compared first because substr throws when its start lies past the end, which
    // short or empty input would otherwise cause.
    return bytes.size() >= at + magic.size() && std::string_view(bytes).substr(at, magic.size()) == magic;
  };
  if (starts("\x89PNG\r\n\x1a\n") || starts("\xFF\xD8\xFF") || starts("GIF87a") || starts("GIF89a")) return true;
  // RIFF also wraps sound and video, so the format name at offset 8 has to match too.
  if (starts("RIFF") && starts("WEBP", 8)) return true;
  // Other media such as MP4 have "ftyp" at offset 4 as well; only the brand at offset 8 tells a
  // HEIF picture, and an unlisted brand ends in false.
  if (starts("ftyp", 4)) {
    for (std::string_view brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"}) {
      if (starts(brand, 8)) return true;
    }
  }
  return false;
}

void pointerCursorOn(Gtk::Widget& widget) {
  // A widget has no Gdk window until it is realized, so the cursor is set from the signal, and
  // again whenever the widget is realized anew. The handler hangs on the widget's own signal,
  // which is why it can hold a plain reference.
  widget.signal_realize().connect([&widget] {
    if (auto window = widget.get_window()) {
      window->set_cursor(Gdk::Cursor::create(widget.get_display(), "pointer"));
    }
  });
}

}  // namespace

// The width is a ceiling and not a fixed size: smaller pictures keep their own, and zero or a
// negative width counts as none. An unaccepted format, a loader error and a missing pixbuf all
// give null, so callers need a single check.
Glib::RefPtr<Gdk::Pixbuf> decodeAttachmentImage(const std::string& bytes, std::optional<int> width) {
  if (!isPictureFormat(bytes)) return {};
  try {
    auto loader = Gdk::PixbufLoader::create();
    if (width && *width > 0) {
      const int target = *width;
      // The loader is captured as a raw pointer because a RefPtr inside its own signal handler
      // would keep it alive for good.
      loader->signal_size_prepared().connect([loader = loader.operator->(), target](int w, int h) {
        // With a target of 480, a 4000x3000 picture is decoded at 480x360. The floor of 1 matters
        // for very flat ones: 10000x5 at 240 would round to a height of 0.
        if (w > target) loader->set_size(target, std::max(1, static_cast<int>(std::lround(double(h) * target / w))));
      });
    }
    loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
    // Closing ends the decoding and throws when the data stops short, so a truncated picture lands
    // in the catch below and is not shown in part.
    loader->close();
    auto pixbuf = loader->get_pixbuf();
    if (!pixbuf) return {};
    // Pictures taken by phones carry their turn in the metadata.
    if (auto turned = pixbuf->apply_embedded_orientation()) return turned;
    return pixbuf;
  } catch (const Glib::Error&) {
    return {};
  }
}

// ---- PictureCanvas ----

PictureCanvas::PictureCanvas(Fit fit, bool zoomable) : fit_(fit), zoomable_(zoomable) {
  // A drawing area gets no scroll or button events unless it asks for them. Motion is asked for
  // only while the first button is held, so a motion event here means a drag.
  if (zoomable_) add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON1_MOTION_MASK);
}

void PictureCanvas::setPixbuf(Glib::RefPtr<Gdk::Pixbuf> pixbuf) {
  pixbuf_ = std::move(pixbuf);
  queue_resize();
  queue_draw();
}

void PictureCanvas::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  queue_draw();
}

void PictureCanvas::setZoom(double zoom) {
  // The limits are applied here so that the wheel and outside callers cannot go past them.
  zoom_ = std::clamp(zoom, 0.8, 2.5);
  queue_draw();
}

bool PictureCanvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!pixbuf_) return true;
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const double pw = pixbuf_->get_width();
  const double ph = pixbuf_->get_height();
  // Cover takes the larger ratio and cuts the overhang, contain the smaller and leaves bands. A
  // 480x270 picture in 240x180 has ratios 0.5 and 0.67: cover draws it 320x180, contain 240x135.
  const double scale = (fit_ == Fit::cover ? std::max(w / pw, h / ph) : std::min(w / pw, h / ph)) * zoom_;
  cr->save();
  if (cornerRadius_ > 0) {
    roundedRectPath(cr, 0, 0, w, h, cornerRadius_);
  } else {
    cr->rectangle(0, 0, w, h);
  }
  // The clip is set before the transform, so the rounded corners stay with the widget while the
  // picture moves and grows beneath them.
  cr->clip();
  // The origin moves to the middle of the widget and the picture is drawn around it, so zooming
  // keeps the picture's centre in place. The pan comes before the scale and is therefore in widget
  // pixels at every zoom.
  cr->translate(w / 2 + panX_, h / 2 + panY_);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, -pw / 2, -ph / 2);
  cr->paint();
  cr->restore();
  return true;
}

bool PictureCanvas::on_scroll_event(GdkEventScroll* event) {
  // An unhandled scroll travels on to the parent widgets, so a conversation can still be scrolled
  // with the pointer over a tile.
  if (!zoomable_) return false;
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -1;
  if (event->direction == GDK_SCROLL_DOWN) dy = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) dy = event->delta_y;
  // Only the sign of the movement counts, and a smooth event with no vertical part changes
  // nothing. From 1.0, the tenth step up would give 2.59 and is held at 2.5; the third step down
  // would give 0.75 and is held at 0.8.
  setZoom(zoom_ * (dy < 0 ? 1.1 : dy > 0 ? 1 / 1.1 : 1.0));
  return true;
}

bool PictureCanvas::on_button_press_event(GdkEventButton* event) {
  // Stores the pointer position less the current pan, so a new drag goes on from where the last
  // one ended. With a pan of 30, a press at 100 stores 70, and moving to 120 gives a pan of 50.
  dragX_ = event->x - panX_;
  dragY_ = event->y - panY_;
  pressX_ = event->x;
  pressY_ = event->y;
  dragged_ = false;
  return false;
}

bool PictureCanvas::on_motion_notify_event(GdkEventMotion* event) {
  if (!zoomable_) return false;
  // Up to 4 pixels of tremble still pass as a tap. Once set, the flag stays until the next press,
  // so coming back to the starting point remains a drag.
  if (std::hypot(event->x - pressX_, event->y - pressY_) > 4) dragged_ = true;
  panX_ = event->x - dragX_;
  panY_ = event->y - dragY_;
  queue_draw();
  return true;
}

// ---- AttachmentImage ----

AttachmentImage::AttachmentImage(Inputs inputs, const ConversationMedia& media)
    : inputs_(std::move(inputs)), media_(media), canvas_(inputs_.fit, inputs_.zoomable) {
  set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  // The stack takes the size of the child on view, not that of its largest child.
  set_homogeneous(false);
  if (inputs_.placeholder) add(*inputs_.placeholder, "placeholder");
  if (inputs_.error) errorBox_.add(*inputs_.error);
  pointerCursorOn(errorBox_);
  // Returning true ends the release here. In a tile it would otherwise go on to the tile's own
  // handler and open the viewer as well as fetch again.
  errorBox_.signal_button_release_event().connect([this](GdkEventButton*) {
    retry();
    return true;
  });
  add(errorBox_, "error");
  add(canvas_, "image");
  // A stack only switches to a child that is itself visible, so the children are shown before the
  // first show(Shown).
  show_all_children();
  show(Shown::placeholder);
  if (inputs_.url.empty() || !media_.container) {
    // No address that may be fetched: nothing is asked of the service.
    show(Shown::error);
    return;
  }
  // With fireImmediately the listener can run inside this constructor, which is why the stack's
  // children are all in place by now.
  subscription_ = media_.container->listen(
      attachmentBytesProvider(inputs_.url),
      [this](const state::AsyncValue<AttachmentBytes>& value) {
        if (value.hasData() && value.value()) {
          // decodeWidth is in logical pixels and is multiplied by the scale factor to stay sharp
          // on dense screens: 240 at a factor of 2 decodes at 480.
          auto pixbuf = decodeAttachmentImage(*value.value(), inputs_.decodeWidth
                                                                   ? std::optional<int>(static_cast<int>(std::ceil(
                                                                         *inputs_.decodeWidth * get_scale_factor())))
                                                                   : std::nullopt);
          // Bytes that arrived but are no accepted picture look the same to the user as a failed
          // fetch.
          if (!pixbuf) {
            show(Shown::error);
            return;
          }
          canvas_.setPixbuf(pixbuf);
          show(Shown::image);
          // The callback runs once for each load, even if the same data is announced repeatedly.
          // The flag is cleared below when the picture goes away, so a successful retry reports
          // again.
          if (!reported_) {
            reported_ = true;
            if (inputs_.onAttachmentLoaded) {
              // After the frame that shows the picture.
              auto alive = alive_.handle();
              auto loaded = inputs_.onAttachmentLoaded;
              // A tick callback runs before its frame is laid out and painted, so it only queues
              // an idle call for afterwards; returning false makes it run once. The callback is a
              // copy because the idle call must not reach into this widget.
              add_tick_callback([alive, loaded](const Glib::RefPtr<Gdk::FrameClock>&) {
                if (alive) Glib::signal_idle().connect_once(loaded);
                return false;
              });
            }
          }
          return;
        }
        reported_ = false;
        show(value.hasError() ? Shown::error : Shown::placeholder);
      },
      {.fireImmediately = true});
}

// Members are destroyed in reverse order of declaration, so alive_ and subscription_ go before the
// canvas and inputs that the listener uses.
AttachmentImage::~AttachmentImage() = default;

void AttachmentImage::retry() {
  // Acts only from the error view, so repeated taps during a new fetch do not restart it. The
  // outcome comes back through the listener set up in the constructor.
  if (shown_ != Shown::error || inputs_.url.empty() || !media_.container) return;
  media_.container->invalidate(attachmentBytesProvider(inputs_.url));
}

void AttachmentImage::show(Shown shown) {
  shown_ = shown;
  switch (shown) {
    case Shown::placeholder:
      // Without a placeholder widget the stack has no child of that name and keeps the one on
      // view.
      if (inputs_.placeholder) set_visible_child("placeholder");
      break;
    case Shown::image: set_visible_child("image"); break;
    case Shown::error: set_visible_child("error"); break;
  }
}

// ---- AttachmentTile ----

AttachmentTile::AttachmentTile(const SupportAttachment& attachment, std::function<void()> onAttachmentLoaded,
                               const ConversationMedia& media)
    : attachment_(attachment), media_(media), fullUrl_(attachmentUrl(attachment.url, media.apiBaseUrl)) {
  pointerCursorOn(*this);
  signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != 1) return false;
    activate();
    return true;
  });
  if (isImageAttachment(attachment)) {
    // attachmentUrl gives an empty string for an address it refuses, and AttachmentImage then
    // shows the broken icon without fetching.
    const std::string preview = attachmentUrl(attachment.thumbnail ? attachment.thumbnail : attachment.url,
                                              media.apiBaseUrl);
    auto* placeholder = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::textFaint).withOpacity(0.25),
                                                       .radius = 12}));
    placeholder->set_size_request(160, 120);
    placeholder->set_halign(Gtk::ALIGN_START);
    auto* broken = Gtk::manage(new IconGlyph("broken_image", 32, &AppPalette::textMuted));
    broken->set_size_request(160, 120);
    // decodeWidth and the width requested below are the same 240 and should change together. The
    // loaded callback goes to pictures only; a file row never calls it.
    image_ = Gtk::manage(new AttachmentImage({.url = preview,
                                              .fit = PictureCanvas::Fit::cover,
                                              .placeholder = placeholder,
                                              .error = broken,
                                              .onAttachmentLoaded = std::move(onAttachmentLoaded),
                                              .decodeWidth = 240},
                                             media));
    image_->canvas().setCornerRadius(12);
    image_->set_size_request(240, 180);
    image_->set_halign(Gtk::ALIGN_START);
    add(*image_);
    if (auto accessible = get_accessible()) accessible->set_name(attachment.filename.value_or(attachment.type));
  } else {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    row->pack_start(*Gtk::manage(new IconGlyph("download", 20, &AppPalette::textPrimary)), Gtk::PACK_SHRINK);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* name = Gtk::manage(new PaletteLabel(attachment.filename.value_or(attachment.type),
                                              {.size = 13.5, .weight = 500, .colour = &AppPalette::textPrimary}));
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_xalign(0);
    column->pack_start(*name, Gtk::PACK_SHRINK);
    if (attachment.size) {
      auto* size = Gtk::manage(new PaletteLabel(formatByteSize(*attachment.size), {.size = 12, .colour = &AppPalette::textMuted}));
      size->set_xalign(0);
      column->pack_start(*size, Gtk::PACK_SHRINK);
    }
    row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*Gtk::manage(new IconGlyph("open_in_new", 18, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
    auto* surface = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh),
                                                   .outline = PaletteColour(&AppPalette::border), .radius = 12}));
    surface->setInsets(12, 10);
    surface->add(*row);
    add(*surface);
    if (auto accessible = get_accessible()) {
      // An event box says nothing of being clickable, so assistive tools are told that the row
      // acts as a button.
      accessible->set_role(Atk::ROLE_PUSH_BUTTON);
      accessible->set_name(attachment.filename.value_or(attachment.type));
    }
  }
  show_all_children();
}

void AttachmentTile::activate() {
  // image_ is set only for pictures and so decides what the tap does. The viewer gets the full
  // address even when the tile shows a thumbnail.
  if (image_) {
    openImageViewer(*this, attachment_.filename, fullUrl_, media_);
  } else if (media_.container) {
    auto opening = openAttachment(*this, *media_.container, fullUrl_, attachment_.filename);
    opening.detach();
  }
}

// ---- ImageViewerPage ----

ImageViewerPage::ImageViewerPage(const AppL& l10n, std::string url, std::optional<std::string> title,
                                 const ConversationMedia& media, std::function<void()> close)
    : close_(std::move(close)) {
  get_style_context()->add_class("qv-image-viewer");
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  bar->set_margin_start(8);
  bar->set_margin_end(12);
  bar->set_margin_top(8);
  bar->set_margin_bottom(8);
  auto* closeButton = Gtk::manage(new SupportChip(std::string("close"), "", {.text = PaletteColour(Argb{0xFFFFFFFF}), .textSize = 20, .paddingX = 6, .paddingY = 6}, [this] { this->close(); }));
  closeButton->label().hide();
  // Keeps show_all_children at the end of this constructor from bringing the empty label back.
  closeButton->label().set_no_show_all(true);
  const AttachmentTexts& texts = attachmentTexts.pick(l10n);
  closeButton->set_name("ImageViewerClose");
  bar->pack_start(*closeButton, Gtk::PACK_SHRINK);
  // The button shows only an icon, so its meaning is put in words in the tooltip and the
  // accessible name.
  closeButton->set_tooltip_text(std::string(texts.close));
  if (auto accessible = closeButton->get_accessible()) accessible->set_name(std::string(texts.close));
  if (title) {
    auto* label = Gtk::manage(new PaletteLabel(*title, {.size = 13.5, .weight = 500, .colour = PaletteColour(Argb{0xFFFFFFFF})}));
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_xalign(0);
    bar->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  }
  page->pack_start(*bar, Gtk::PACK_SHRINK);
  auto* ring = Gtk::manage(new Spinner(48, 3, PaletteColour(Argb{0xFFFFFFFF})));
  ring->set_halign(Gtk::ALIGN_CENTER);
  ring->set_valign(Gtk::ALIGN_CENTER);
  auto* broken = Gtk::manage(new IconGlyph("broken_image", 48, PaletteColour(Argb{0x8AFFFFFF})));
  broken->set_halign(Gtk::ALIGN_CENTER);
  broken->set_valign(Gtk::ALIGN_CENTER);
  // No decodeWidth is given, so the picture keeps its full resolution for zooming in.
  image_ = Gtk::manage(new AttachmentImage(
      {.url = std::move(url), .fit = PictureCanvas::Fit::contain, .placeholder = ring, .error = broken, .zoomable = true},
      media));
  image_->set_vexpand(true);
  image_->set_hexpand(true);
  page->pack_start(*image_, Gtk::PACK_EXPAND_WIDGET);
  auto* backdrop = Gtk::manage(new BubbleSurface({.fill = PaletteColour(Argb{0xFF000000}), .topLeft = 0, .topRight = 0, .bottomRight = 0, .bottomLeft = 0}));
  backdrop->add(*page);
  add(*backdrop);
  // A tap on the picture area, outside the broken-picture icon (which fetches again), closes.
  image_->canvas().add_events(Gdk::BUTTON_RELEASE_MASK);
  image_->canvas().signal_button_release_event().connect([this](GdkEventButton* event) {
    // A drag ends with a release too; without the dragged() check, moving the picture would close
    // the viewer.
    if (event->button == 1 && !image_->canvas().dragged()) this->close();
    return true;
  });
  show_all_children();
}

// Only passes the request on; taking the page off the screen is up to whoever supplied the
// callback.
void ImageViewerPage::close() {
  if (close_) close_();
}

void openImageViewer(const Gtk::Widget& context, std::optional<std::string> fileName, std::string fullUrl,
                     const ConversationMedia& media) {
  const auto scope = findInAppLinkScope(context);
  const auto router = scope ? scope->router.lock() : nullptr;
  if (!router) return;
  // The router shows the page and the page keeps this callback, so a strong pointer here could
  // make the two keep each other alive.
  std::weak_ptr<router::Router> weak = router;
  auto* page = Gtk::manage(new ImageViewerPage(appLOf(context), std::move(fullUrl), std::move(fileName), media, [weak] {
    if (auto r = weak.lock()) r->maybePop().detach();
  }));
  router::RouteState state;
  state.uri = router::parseRouteUri("/support/attachment");
  state.matchedLocation = "/support/attachment";
  auto shown = router->showPopup(std::move(state), page);
  shown.detach();
}

}  // namespace qv
