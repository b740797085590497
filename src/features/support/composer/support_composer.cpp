/*
 * Builds the support chat's bottom panel from GTK widgets and refreshes it from values handed in.
 * The panel's update deletes and rebuilds the chips and the attachment strip, then passes the same
 * inputs to the input row, which keeps its widgets and stores a copy for the key handler. User
 * actions leave through the callbacks in SupportComposerActions; where a callback is empty or held
 * back, its control does nothing. The draft lives in the caller's GtkTextBuffer, whose changed
 * signal drives both the hint and the typing callback. Before the first update the stored inputs
 * hold their defaults, so Enter does not send.
 */
#include "features/support/composer/support_composer.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/stack.h>

#include <cmath>

#include "features/support/composer/composer_texts.h"
#include "features/support/views/attachment_rules.h"
#include "features/support/views/attachment_views.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/app_palette.h"

namespace qv {

namespace {

constexpr int kTileSize = 64;
constexpr int kFieldLines = 3;
constexpr double kFieldTextSize = 14;
// How far a question's outline moves from the border colour towards the inverse fill.
constexpr double kBorderToInverse = 0.55;

const ComposerTexts& textsOf(const Gtk::Widget& widget) { return composerTexts.pick(findAppLOf(widget)); }

std::string bufferText(GtkTextBuffer* buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // GTK returns a newly allocated string that must go back through g_free, so it is copied into a
  // std::string first. FALSE leaves out text hidden by tags.
  gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

}  // namespace

// ---- QuickTopicChip ----

QuickTopicChip::QuickTopicChip(std::string label, std::function<void()> action)
    : SupportChip(std::nullopt, std::move(label),
                  {.outline = &AppPalette::border,
                   .text = action ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::textMuted),
                   .radius = 16,
                   .textSize = 13,
                   .paddingX = 12,
                   .paddingY = 6},
                  action) {
  // The base receives action without a move because it is tested again here. A chip with no action
  // is drawn muted and does not react.
  setReacts(static_cast<bool>(action));
}

// ---- SendButton ----

SendButton::SendButton(std::function<void()> send) : KitButton(std::move(send)) {
  // Keeps the button at the bottom edge while the field beside it grows to several lines.
  set_valign(Gtk::ALIGN_END);
  surface_.setLook({.radius = 18});
  surface_.set_size_request(40, 40);
  icon_ = Gtk::manage(new IconGlyph("send", 20, &AppPalette::textMuted));
  stack_.add(*icon_, "icon");
  stack_.add(*Gtk::manage(new MiniSpinner(&AppPalette::textMuted)), "spinner");
  stack_.set_halign(Gtk::ALIGN_CENTER);
  stack_.set_valign(Gtk::ALIGN_CENTER);
  surface_.add(stack_);
  // A Gtk::Stack only switches to a child that is itself visible, so both faces must be shown
  // before update() picks one.
  show_all_children();
}

// Stores the two flags that withheld() reads: the button is held back when it is disabled or while
// a send runs. The label serves as tooltip and as accessible name, since the face itself carries
// no text.
void SendButton::update(bool enabled, bool sending, const std::string& label) {
  enabled_ = enabled;
  sending_ = sending;
  set_tooltip_text(label);
  if (auto accessible = get_accessible()) accessible->set_name(label);
  stack_.set_visible_child(sending ? "spinner" : "icon");
  // The style is passed as a whole new value, so the glyph's family has to be copied over from the
  // current one; left out, it would fall back to its default.
  icon_->setStyle({.size = 20,
                   .colour = enabled ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::textMuted),
                   .family = icon_->textStyle().family});
}

// ---- tiles ----

PendingFileTile::PendingFileTile(const SupportAttachment& attachment) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  // Only "video" has its own icon; every other type, including an image that could not be shown,
  // gets the generic file icon.
  icon_ = attachment.type == "video" ? "movie" : "insert_drive_file";
  // The type stands in only when the filename is absent: a video without a name is captioned
  // "video", while a name that is present but empty stays empty.
  caption_ = attachment.filename.value_or(attachment.type);
  set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::manage(new IconGlyph(icon_, 22, &AppPalette::textMuted));
  auto* caption = Gtk::manage(new PaletteLabel(caption_, {.size = 10.5, .colour = &AppPalette::textMuted}));
  // Ellipsizing lets the label shrink below its full text width, and the cap of eight characters
  // below limits the width it asks for. Without both, a long name would push the tile past its 64
  // pixels.
  caption->set_ellipsize(Pango::ELLIPSIZE_END);
  caption->set_single_line_mode(true);
  caption->set_max_width_chars(8);
  caption->set_justify(Gtk::JUSTIFY_CENTER);
  caption->set_margin_start(4);
  caption->set_margin_end(4);
  pack_start(*icon, Gtk::PACK_SHRINK);
  pack_start(*caption, Gtk::PACK_SHRINK);
}

PendingAttachmentTile::PendingAttachmentTile(const PendingAttachment& pending,
                                             std::function<void(const std::string&)> remove,
                                             const std::string& tooltip)
    : id_(pending.attachment.id) {
  auto* tile = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 12}));
  tile->set_size_request(kTileSize, kTileSize);
  // These margins make the tile 70 pixels each way. The close button is aligned to the overlay's
  // outer corner, so it sticks out 6 pixels beyond the surface.
  tile->set_margin_top(6);
  tile->set_margin_end(6);
  Glib::RefPtr<Gdk::Pixbuf> picture;
  // An image without a local path is not fetched from its url; it falls through to the file tile.
  if (isImageAttachment(pending.attachment) && pending.localPath) {
    try {
      // Fits the image into a 128 by 128 box and keeps its proportions: 4000 by 3000 becomes 128
      // by 96. The canvas then covers the 64-pixel tile from that.
      picture = Gdk::Pixbuf::create_from_file(*pending.localPath, kTileSize * 2, kTileSize * 2, true);
    } catch (const Glib::Error&) {
      picture.reset();  // an image that cannot be decoded shows as a file
    }
  }
  if (picture) {
    auto* canvas = Gtk::manage(new PictureCanvas(PictureCanvas::Fit::cover, false));
    canvas->setPixbuf(picture);
    canvas->setCornerRadius(12);
    tile->add(*canvas);
  } else {
    file_ = Gtk::manage(new PendingFileTile(pending.attachment));
    tile->add(*file_);
  }
  add(*tile);
  // With an empty remove the button gets an empty action instead of a lambda, because calling an
  // empty std::function throws. The lambda holds its own copy of the id.
  auto* close = Gtk::manage(new RoundIconButton("close", tooltip, remove ? std::function<void()>([remove, id = id_] {
                                                  remove(id);
                                                })
                                                                        : std::function<void()>()));
  close->surface().set_size_request(22, 22);
  close->icon().setStyle({.size = 14, .colour = &AppPalette::textPrimary, .family = close->icon().textStyle().family});
  close->set_halign(Gtk::ALIGN_END);
  close->set_valign(Gtk::ALIGN_START);
  remove_ = close;
  add_overlay(*close);
  show_all_children();
}

UploadProgressTile::UploadProgressTile(std::optional<double> progress) : progress_(progress) {
  // Same 70 pixels as an attachment tile with its margins, so the drawn square lines up with its
  // neighbours in the strip.
  set_size_request(kTileSize + 6, kTileSize + 6);
}

void UploadProgressTile::setProgress(std::optional<double> progress) {
  // Two absent values compare equal as well, so an unchanged state causes no redraw.
  if (progress == progress_) return;
  progress_ = progress;
  queue_draw();
}

bool UploadProgressTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double x = 0, y = 6, size = kTileSize;
  // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it crisp. The
  // path stays in place after fill_preserve so that the outline can reuse it.
  roundedRectPath(cr, x + 0.5, y + 0.5, size - 1, size - 1, 12, 12, 12, 12);
  setSourceArgb(cr, palette.surface);
  cr->fill_preserve();
  setSourceArgb(cr, palette.border);
  cr->set_line_width(1);
  cr->stroke();
  const double cx = x + size / 2, cy = y + size / 2, r = 13;
  cr->set_line_width(3);
  setSourceArgb(cr, palette.border);
  // The stroke above cleared the path. If a current point were left, cairo would draw a line from
  // it to the start of this arc.
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  cr->stroke();
  // An upload with unknown progress counts as 0 and shows the bare ring; values outside 0 to 1 are
  // clamped.
  const double share = std::clamp(progress_.value_or(0.0), 0.0, 1.0);
  if (share > 0) {
    setSourceArgb(cr, palette.textPrimary);
    // Starts at twelve o'clock and runs clockwise, as cairo's y axis points down. A share of 0.25
    // ends at angle 0, which is three o'clock.
    cr->arc(cx, cy, r, -M_PI / 2, -M_PI / 2 + share * 2 * M_PI);
    cr->stroke();
  }
  return true;
}

PendingAttachmentStrip::PendingAttachmentStrip(const std::vector<PendingAttachment>& pending, bool uploading,
                                               std::optional<double> progress,
                                               std::function<void(const std::string&)> remove,
                                               const std::string& tooltip) {
  // The row scrolls sideways only and takes its height from the tiles.
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  set_propagate_natural_height(true);
  for (const auto& p : pending) {
    auto* tile = Gtk::manage(new PendingAttachmentTile(p, remove, tooltip));
    // The row owns the managed tile; this pointer is valid only as long as the strip lives.
    tiles_.push_back(tile);
    row_.pack_start(*tile, Gtk::PACK_SHRINK);
  }
  if (uploading) {
    progress_ = Gtk::manage(new UploadProgressTile(progress));
    row_.pack_start(*progress_, Gtk::PACK_SHRINK);
  }
  add(row_);
  show_all_children();
}

// ---- SupportComposer ----

SupportComposer::SupportComposer(GtkTextBuffer* buffer, SupportComposerActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      buffer_(buffer),
      actions_(std::move(actions)),
      frame_({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 20}) {
  frame_.setInsets(4, 4);
  // Both buttons start without tooltip or action; update() sets them, as they depend on the
  // language and on the inputs.
  attachFile_ = Gtk::manage(new RoundIconButton("upload_file", "", nullptr));
  attachDiagnostics_ = Gtk::manage(new RoundIconButton("bug_report", "", nullptr));
  diagnosticsSpinner_ = Gtk::manage(new MiniSpinner(&AppPalette::textMuted));
  for (auto* button : {attachFile_, attachDiagnostics_}) {
    button->set_valign(Gtk::ALIGN_END);
    button->surface().setLook({.radius = 20});
    row_.pack_start(*button, Gtk::PACK_SHRINK);
  }
  // The icon must leave the surface before it can join the stack: a GTK widget has one parent, and
  // the surface holds one child. update() relies on this stack being that child.
  attachDiagnostics_->surface().remove();
  auto* diagnosticsFace = Gtk::manage(new Gtk::Stack());
  diagnosticsFace->add(attachDiagnostics_->icon(), "icon");
  diagnosticsFace->add(*diagnosticsSpinner_, "spinner");
  attachDiagnostics_->surface().add(*diagnosticsFace);

  // The true makes the wrapper take a reference of its own, so the caller's reference is left
  // untouched.
  field_.set_buffer(Glib::wrap(buffer, true));
  field_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // Tab moves the focus on instead of typing a tab character.
  field_.set_accepts_tab(false);
  field_.set_top_margin(10);
  field_.set_bottom_margin(10);
  field_.set_left_margin(6);
  field_.set_right_margin(6);
  field_.get_style_context()->add_class("qv-composer-field");
  field_.override_background_color(Gdk::RGBA("rgba(0,0,0,0)"));
  fieldScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  fieldScroll_.set_propagate_natural_height(true);
  {
    // One line alone keeps the buttons' height; three lines at most, then the field scrolls.
    auto layout = field_.create_pango_layout("Ag");
    Pango::FontDescription font;
    font.set_absolute_size(kFieldTextSize * PANGO_SCALE);
    // The field and the measuring layout must use the same font, or h would not be the height of
    // one of the field's lines.
    field_.override_font(font);
    layout->set_font_description(font);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    // The 20 is the field's top and bottom margin. For a line height of 19 the minimum is max(40,
    // 39) = 40 and the maximum 19 * 3 + 20 = 77.
    fieldScroll_.set_min_content_height(std::max(40, h + 20) - 0);
    fieldScroll_.set_max_content_height(h * kFieldLines + 20);
  }
  fieldScroll_.add(field_);
  fieldOverlay_.add(fieldScroll_);
  hint_.set_xalign(0);
  hint_.set_valign(Gtk::ALIGN_CENTER);
  hint_.set_margin_start(8);
  hint_.set_ellipsize(Pango::ELLIPSIZE_END);
  hint_.set_single_line_mode(true);
  fieldOverlay_.add_overlay(hint_);
  // Lets clicks on the hint reach the field below it. It is a setting of the overlay child, so it
  // comes after add_overlay.
  fieldOverlay_.set_overlay_pass_through(hint_, true);
  row_.pack_start(fieldOverlay_, Gtk::PACK_EXPAND_WIDGET);

  send_ = Gtk::manage(new SendButton([this] {
    if (actions_.send) actions_.send();
  }));
  row_.pack_start(*send_, Gtk::PACK_SHRINK);
  frame_.add(row_);
  pack_start(frame_, Gtk::PACK_SHRINK);

  // The key listener sees the field's keys before the field does and lets them through.
  field_.signal_key_press_event().connect(sigc::mem_fun(*this, &SupportComposer::onKey), false);
  // The plus turns the captureless lambda into a plain function pointer for the C signal, and the
  // composer arrives as user data. The signal also fires for changes made by code, so a send that
  // empties the buffer reports an empty text to typing.
  changed_ = g_signal_connect(buffer_, "changed", G_CALLBACK(+[](GtkTextBuffer* b, gpointer self) {
                                auto* composer = static_cast<SupportComposer*>(self);
                                composer->refreshHint();
                                if (composer->actions_.typing) composer->actions_.typing(bufferText(b));
                              }),
                              this);
  if (auto accessible = field_.get_accessible()) accessible->set_description(kHotkeysLabel);
  // This shows the hint too, whatever the buffer holds, so refreshHint() has to run after it.
  show_all_children();
  refreshHint();
}

SupportComposer::~SupportComposer() {
  // The buffer belongs to the caller and can outlive the composer. The handler holds a bare
  // pointer to this object, so a later edit would otherwise call into freed memory.
  if (changed_) g_signal_handler_disconnect(buffer_, changed_);
}

// Counts characters, not words: a single blank or line break already hides the hint.
void SupportComposer::refreshHint() { hint_.set_visible(gtk_text_buffer_get_char_count(buffer_) == 0); }

// Returning true keeps the key from the field, and only an Enter that sends does so. The decision
// rests on the inputs of the last update, so the owner must call update() when the text changes
// what can be sent.
bool SupportComposer::onKey(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS) return false;
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  const bool command = (event->state & (GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // When any condition fails, Enter goes on to the field as a plain line break; during a send
      // the field is not editable and drops it. Only Shift is tested, so Ctrl+Enter sends as well.
      if (!shift && inputs_.canSend && !inputs_.sending && actions_.send) {
        actions_.send();
        // The send emptied the field; its own line break would be the new draft's first text.
        return true;
      }
      return false;
    case GDK_KEY_v:
    case GDK_KEY_V:
      // Asks for an image and still passes the key on, so the field can paste text from the same
      // key press. The capital V covers Shift and Caps Lock.
      if (command && !inputs_.sending && actions_.pasteImage) actions_.pasteImage();
      return false;
    default:
      return false;
  }
}

void SupportComposer::update(const SupportComposerInputs& inputs) {
  inputs_ = inputs;
  const auto& t = textsOf(*this);
  // A full set of attachments blocks only the file button; diagnostics can still be attached.
  const bool fileEnabled = !inputs.sending && !inputs.collectingDiagnostics && !inputs.attachmentsFull;
  const bool diagnosticsEnabled = !inputs.sending && !inputs.collectingDiagnostics;
  attachFile_->set_tooltip_text(std::string(t.attachFile));
  // A null action is what turns the button off, both when the state forbids it and when the chat
  // gave no callback.
  attachFile_->setAction(fileEnabled && actions_.attachFile ? actions_.attachFile : nullptr);
  attachDiagnostics_->set_tooltip_text(
      std::string(inputs.collectingDiagnostics ? t.collectingDiagnostics : t.attachDiagnostics));
  attachDiagnostics_->setAction(diagnosticsEnabled && actions_.attachDiagnostics ? actions_.attachDiagnostics : nullptr);
  // The cast holds because the constructor made a Gtk::Stack the surface's only child; the names
  // must match those given there.
  static_cast<Gtk::Stack*>(attachDiagnostics_->surface().get_child())
      ->set_visible_child(inputs.collectingDiagnostics ? "spinner" : "icon");
  for (auto* button : {attachFile_, attachDiagnostics_}) button->surface().setLook({.radius = 20});
  field_.set_sensitive(!inputs.sending);
  field_.set_editable(!inputs.sending);
  hint_.setText(inputs.hint);
  hint_.setStyle({.size = kFieldTextSize, .colour = &AppPalette::textMuted});
  // Sending wins over canSend: with both true the button is disabled and shows its spinner.
  send_->update(inputs.canSend && !inputs.sending, inputs.sending, inputs.sendLabel);
  const AppPalette& palette = paletteOf(*this);
  // A question's outline is a blend computed from the palette of this moment, so it follows a
  // palette change only at the next update. The plain outline names a palette member instead.
  frame_.setLook({.fill = &AppPalette::surface,
                  .outline = inputs.question ? PaletteColour(lerpArgb(palette.border, palette.inverseFill, kBorderToInverse))
                                             : PaletteColour(&AppPalette::border),
                  .radius = 20});
  refreshHint();
}

// ---- SupportComposerPanel ----

SupportComposerPanel::SupportComposerPanel(GtkTextBuffer* buffer, SupportComposerActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), actions_(actions), composer_(buffer, std::move(actions)) {
  // Members initialise in declaration order, so actions_ is copied before the parameter is moved
  // into composer_. Declaring composer_ first would leave actions_ with moved-from callbacks.
  get_style_context()->add_class("qv-background");
  set_margin_start(0);
  pack_start(extras_, Gtk::PACK_SHRINK);
  composer_.set_margin_start(12);
  composer_.set_margin_end(12);
  pack_start(composer_, Gtk::PACK_SHRINK);
  // Draws the dividing line along the top edge. It is connected ahead of the box's own draw
  // handler, and returning false lets that one go on to draw the children.
  signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        setSourceArgb(cr, paletteOf(*this).border);
        cr->rectangle(0, 0, get_allocated_width(), 1);
        cr->fill();
        return false;
      },
      false);
  show_all_children();
}

void SupportComposerPanel::update(SupportComposerInputs inputs) {
  set_margin_top(0);
  set_margin_bottom(0);
  composer_.set_margin_bottom(inputs.bottomPadding);
  extras_.set_margin_top(10);
  // Frees everything the last update built. chips_ and strip_ point into it and are cleared at
  // once; pointers a caller took from topicChips() or strip() end here too.
  for (auto* child : extras_.get_children()) delete child;
  chips_.clear();
  strip_ = nullptr;
  // From here the bar belongs to extras_ and is deleted by the next update, which is why each
  // update needs a new one.
  if (inputs.needPersonBar) extras_.pack_start(*inputs.needPersonBar, Gtk::PACK_SHRINK);
  if (!inputs.quickTopics.empty()) {
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    // The external policy lets the row scroll without showing a scrollbar.
    scroll->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    row->set_margin_start(12);
    row->set_margin_end(12);
    for (const auto& topic : inputs.quickTopics) {
      std::function<void()> action;
      // The chip outlives this call, so its action copies the callback and the text. While
      // sending, or without a prefill callback, the action stays empty and the chip is muted.
      if (!inputs.sending && actions_.prefill) action = [prefill = actions_.prefill, text = topic.text] { prefill(text); };
      auto* chip = Gtk::manage(new QuickTopicChip(topic.label, std::move(action)));
      chips_.push_back(chip);
      row->pack_start(*chip, Gtk::PACK_SHRINK);
    }
    scroll->add(*row);
    extras_.pack_start(*scroll, Gtk::PACK_SHRINK);
  }
  // An upload alone is enough for a strip, which then holds just the progress tile.
  if (!inputs.pendingAttachments.empty() || inputs.uploading) {
    std::function<void(const std::string&)> remove;
    // Left empty while sending, which leaves the tiles' close buttons without an action.
    if (!inputs.sending) remove = actions_.removeAttachment;
    strip_ = Gtk::manage(new PendingAttachmentStrip(inputs.pendingAttachments, inputs.uploading, inputs.uploadProgress,
                                                   remove, std::string(textsOf(*this).removeAttachment)));
    strip_->set_margin_start(12);
    strip_->set_margin_end(12);
    extras_.pack_start(*strip_, Gtk::PACK_SHRINK);
  }
  // Hidden when empty, so that its margin and the panel's spacing take no room. The next call
  // shows only the children and leaves this setting alone.
  extras_.set_visible(!extras_.get_children().empty());
  extras_.show_all_children();
  composer_.update(inputs);
}

}  // namespace qv
