/*
 * Builds the GTK widgets of the support conversation: avatars, header, message rows, typing row,
 * notices and small controls. Each view is composed in its constructor from the data passed in,
 * and nothing here reads that data again later. MessageRow is the centre: it hands a system
 * message to SystemMessageRow, and for the rest it stacks author line, bubble, optional footer and
 * meta line beside an avatar. Children are made with Gtk::manage, so their container owns them and
 * the pointers kept in members are only borrowed. Callbacks travel inwards, from the row to the
 * bubble, its tiles and the meta line.
 */
#include "features/support/views/conversation_views.h"

#include <atkmm/object.h>
#include <gtkmm/separator.h>

#include <cmath>

#include "features/support/views/conversation_rules.h"
#include "features/support/views/conversation_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/linkified_text.h"
#include "ui/kit/qr_path.h"
#include "ui/kit/rich_text/network_image.h"
#include "ui/kit/status_views.h"

namespace qv {

namespace {

// Shared by MessageRow and TypingRow so that their bubbles start at the same place: margin 12,
// avatar 30 and box spacing 8 put the left edge at 50.
constexpr double kRowAvatar = 30;
// Space above the first row of a group; later rows of the group use kRowGap. TypingRow uses this
// one too, since it is laid out as the start of a group.
constexpr int kGroupGap = 14;
constexpr int kRowGap = 4;

const ConversationTexts& textsOf(const AppL& l10n) { return conversationTexts.pick(l10n); }

// The colour is a pointer to a palette member, not a colour value, so the style names a role and
// the palette in force supplies the actual colour.
PaletteTextStyle mutedStyle(double size = 12.5) { return {.size = size, .colour = &AppPalette::textMuted}; }
PaletteTextStyle monoMutedStyle() {
  return {.size = 11.5, .weight = 500, .letterSpacing = -0.2, .colour = &AppPalette::textMuted, .family = std::string(kMonoFontFamily)};
}

// The cast keeps the same moment and changes only the tick length, because the formatter is given
// the system clock's own duration.
std::string shortTime(const AppL& l10n, ApiTime time) {
  return dateTimeShortText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(time), l10n.localeName());
}

// A circle of the given fill with a thin border, under whatever stands over it.
class AvatarDisc : public Gtk::DrawingArea {
 public:
  // Without a letter this is a plain disc, used as the header's status dot and as the ground under
  // the assistant's glyph or photo. The disc is drawn at this fixed size from the top left corner
  // of the allocation, so a parent that gives it more room must align it.
  AvatarDisc(double size, PaletteColour fill, std::string letter = {})
      : size_(size), fill_(fill), letter_(std::move(letter)) {
    set_size_request(static_cast<int>(size), static_cast<int>(size));
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppPalette& palette = paletteOf(*this);
    const double r = size_ / 2;
    // The border is 1 wide and centred on the path, so the radius is drawn in by half of that. At
    // size 30 the path lies at 14.5 and the stroke covers 14 to 15, just inside the widget; at the
    // full radius its outer half would be cut off.
    cr->arc(r, r, r - 0.5, 0, 2 * M_PI);
    setSourceArgb(cr, fill_.resolve(palette));
    // The path must survive the fill, because the stroke below draws the border along it.
    cr->fill_preserve();
    setSourceArgb(cr, palette.border);
    cr->set_line_width(1);
    cr->stroke();
    if (!letter_.empty()) {
      auto layout = create_pango_layout(letter_);
      Pango::FontDescription font;
      // An absolute size is in device units and ignores the font resolution, so the letter keeps
      // its proportion to the disc: at size 38 it is about 15.6 pixels high.
      font.set_absolute_size(size_ * 0.41 * PANGO_SCALE);
      font.set_weight(Pango::WEIGHT_SEMIBOLD);
      layout->set_font_description(font);
      int w = 0;
      int h = 0;
      layout->get_pixel_size(w, h);
      setSourceArgb(cr, palette.textPrimary);
      // Centred by the measured layout, so the font has to be set before measuring. A letter 11
      // wide in a disc of 30 starts at 9.5; size_ is a double, so the half is kept.
      cr->move_to((size_ - w) / 2, (size_ - h) / 2);
      layout->show_in_cairo_context(cr);
    }
    return true;
  }

 private:
  double size_;
  // Resolved at each draw, so a changed palette takes effect with the next redraw.
  PaletteColour fill_;
  std::string letter_;
};

// The row of a bubble column: aligned to the sender's side.
Gtk::Align sideOf(bool isUser) { return isUser ? Gtk::ALIGN_END : Gtk::ALIGN_START; }

}  // namespace

// ---- AssistantGlyph ----

AssistantGlyph::AssistantGlyph(double size, PaletteColour colour) : size_(size), colour_(colour) {
  // Rounded up so that a fractional glyph has room: half of an avatar of 25 is 12.5, which asks
  // for 13.
  set_size_request(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
}

bool AssistantGlyph::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Centres the glyph in whatever space was allocated, including the remainder of the rounding:
  // 12.5 in 13 is moved by 0.25.
  cr->translate((get_allocated_width() - size_) / 2, (get_allocated_height() - size_) / 2);
  renderAssistantIcon(cr, size_, colour_.resolve(*this));
  return true;
}

// ---- ProfileAvatarImage ----

ProfileAvatarImage::ProfileAvatarImage(const std::optional<std::string>& avatarUrl, double size, Gtk::Widget* fallback,
                                       const std::string& apiBaseUrl) {
  set_size_request(static_cast<int>(size), static_cast<int>(size));
  // The fallback becomes the base child and the photo is later laid over it. A null fallback
  // leaves nothing beneath. It should be a managed widget, as both avatars here pass, so that this
  // container owns it.
  if (fallback) add(*fallback);
  // With no usable address the constructor ends early: no photo is created and the fallback is the
  // final picture.
  const auto url = supportProfileAvatarUrl(avatarUrl, apiBaseUrl);
  if (!url) return;
  // Decoded at the avatar's size in device pixels; the fallback stays beneath until the
  // photo has faded in over it, and shows again when the photo cannot be had.
  const int pixels = static_cast<int>(std::ceil(size * std::max(1, get_scale_factor())));
  // A size of 30 on a display with scale factor 2 gives a decode width of 60, enough for a sharp
  // picture without keeping a larger one.
  photo_ = Gtk::manage(new NetworkImage(*url, {.fit = NetworkImage::Fit::cover, .aspect = 1.0, .decodeWidth = pixels,
                                               .fadeIn = std::chrono::milliseconds(120)}));
  photo_->set_size_request(static_cast<int>(size), static_cast<int>(size));
  auto* clip = Gtk::manage(new CircleClip());
  clip->add(*photo_);
  add_overlay(*clip);
  // Shows only what was added here; the fallback is shown by the owner's show_all_children, which
  // both avatars call after adding this widget.
  clip->show_all();
}

// ---- avatars ----

PersonAvatar::PersonAvatar(const AppL& l10n, const std::optional<SupportProfileBrief>& profile, double size,
                           const std::string& apiBaseUrl) {
  // A profile gives the initial of its display name in the current language. Without one the
  // letter comes from the texts, "S" in English and "П" in Russian.
  letter_ = profile ? profileInitial(profileDisplayName(*profile, l10n.localeName())) : std::string(textsOf(l10n).supportInitial);
  auto* disc = Gtk::manage(new AvatarDisc(size, &AppPalette::surfaceHigh, letter_));
  // The lettered disc is handed over as the fallback, so the letter is what remains when the
  // profile or its photo is absent.
  image_ = Gtk::manage(new ProfileAvatarImage(profile ? profile->avatarUrl : std::nullopt, size, disc, apiBaseUrl));
  add(*image_);
  show_all_children();
}

AssistantAvatar::AssistantAvatar(const std::optional<SupportProfileBrief>& profile, double size,
                                 const std::string& apiBaseUrl) {
  const std::optional<std::string> avatar = profile ? profile->avatarUrl : std::nullopt;
  // A factory, because only one branch below needs the result and each needs it in a different
  // place: directly as the content, or as the photo's fallback.
  auto glyphOnSurface = [size] {
    auto* overlay = Gtk::manage(new Gtk::Overlay());
    overlay->add(*Gtk::manage(new AvatarDisc(size, &AppPalette::surface)));
    auto* glyph = Gtk::manage(new AssistantGlyph(size / 2, &AppPalette::textPrimary));
    glyph->set_halign(Gtk::ALIGN_CENTER);
    glyph->set_valign(Gtk::ALIGN_CENTER);
    overlay->add_overlay(*glyph);
    return overlay;
  };
  // An empty address counts as no photo. The glyph is then the whole avatar and no image widget is
  // created.
  if (!avatar || avatar->empty()) {
    add(*glyphOnSurface());
  } else {
    // A photo sits on a fixed light fill; the glyph stands in while it loads or when it fails.
    add(*Gtk::manage(new AvatarDisc(size, PaletteColour(Argb{0xFFF4F4F0}))));
    image_ = Gtk::manage(new ProfileAvatarImage(avatar, size, glyphOnSurface(), apiBaseUrl));
    add_overlay(*image_);
  }
  show_all_children();
}

SupportAvatar::SupportAvatar(const AppL& l10n, const std::optional<SupportProfileBrief>& profile, bool isAssistant,
                             double size, const std::string& apiBaseUrl)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  // Keeps the avatar at the top of its row when the bubble beside it is taller.
  set_valign(Gtk::ALIGN_START);
  // Either sign is enough: the caller's flag or the profile's kind. The header passes false, so
  // there only the profile can bring up the assistant's avatar. Exactly one of assistant_ and
  // person_ is created.
  if (isAssistant || (profile && profile->kind == SupportProfileKind::assistant)) {
    assistant_ = Gtk::manage(new AssistantAvatar(profile, size, apiBaseUrl));
    pack_start(*assistant_, Gtk::PACK_SHRINK);
  } else {
    person_ = Gtk::manage(new PersonAvatar(l10n, profile, size, apiBaseUrl));
    pack_start(*person_, Gtk::PACK_SHRINK);
  }
  show_all_children();
}

// ---- SupportChatHeader ----

SupportChatHeader::SupportChatHeader(const AppL& l10n, SupportChatHeaderInputs inputs, const std::string& apiBaseUrl)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10),
      title_("", {.size = 16, .weight = 600, .colour = &AppPalette::textPrimary}),
      status_("", mutedStyle()) {
  const ConversationTexts& t = textsOf(l10n);
  get_style_context()->add_class("qv-support-header");
  set_margin_start(14);
  set_margin_end(14);
  set_margin_top(10);
  set_margin_bottom(10);
  pack_start(*Gtk::manage(new SupportAvatar(l10n, inputs.profile, false, 38, apiBaseUrl)), Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  column->set_valign(Gtk::ALIGN_CENTER);
  title_.setText(inputs.profile ? profileDisplayName(*inputs.profile, l10n.localeName()) : std::string(t.support));
  // A long name is cut with an ellipsis, so it does not push the two controls on the right out of
  // the header. The left alignment is needed because the label fills the whole expanding column.
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  const auto response = responseTimeText(inputs.responseSeconds, appLanguageOf(l10n));
  // Assistant mode wins even when a response time is known. After that a missing time gives the
  // general phrase, and a time such as "5 min" gives "Usually replies in 5 min".
  std::string status = inputs.assistantMode ? std::string(t.assistantRepliesNow)
                       : !response          ? std::string(t.usuallyFast)
                                            : std::string(t.usuallyRepliesIn) + *response;
  status_.setText(status);
  status_.set_ellipsize(Pango::ELLIPSIZE_END);
  status_.set_xalign(0);
  auto* statusRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* dot = Gtk::manage(new AvatarDisc(7, &AppPalette::success));
  // The status text is taller than the dot, and the disc draws from its top corner, so without
  // this the dot would sit above the middle of the line.
  dot->set_valign(Gtk::ALIGN_CENTER);
  statusRow->pack_start(*dot, Gtk::PACK_SHRINK);
  statusRow->pack_start(status_, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(title_, Gtk::PACK_SHRINK);
  column->pack_start(*statusRow, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  check_ = Gtk::manage(new RoundIconButton("troubleshoot", std::string(t.connectionCheck), std::move(inputs.onConnectionCheck)));
  pack_start(*check_, Gtk::PACK_SHRINK);
  kb_ = Gtk::manage(new SupportChip(std::string("auto_awesome"), std::string(t.knowledgeBase),
                                    {.fill = PaletteColour(&AppPalette::surface), .outline = PaletteColour(&AppPalette::borderStrong), .radius = 20, .textSize = 13, .weight = 600},
                                    std::move(inputs.onKnowledgeBase)));
  kb_->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*kb_, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- AuthorLine ----

AuthorLine::AuthorLine(std::string name, std::string caption)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      name_(std::move(name), {.size = 12.5, .weight = 600, .colour = &AppPalette::textPrimary}),
      caption_("· " + caption, mutedStyle()) {
  // In a narrow row the caption gives way: it can be shortened and takes the space left over,
  // while the name is packed at its full width.
  caption_.set_ellipsize(Pango::ELLIPSIZE_END);
  caption_.set_xalign(0);
  pack_start(name_, Gtk::PACK_SHRINK);
  pack_start(caption_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// ---- MessageBubble ----

MessageBubble::MessageBubble(const SupportMessage& message, bool isUser, std::function<void()> onAttachmentLoaded,
                             std::function<void()> onRetry, const ConversationMedia& media, const AppL& l10n)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  // A missing content and an empty one are treated alike; the choice of gaps and of a surface
  // below rests on this.
  const bool hasText = message.content && !message.content->empty();
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  for (std::size_t i = 0; i < message.attachments.size(); ++i) {
    // The callback is copied, not moved, because every tile of the loop needs its own.
    auto* tile = Gtk::manage(new AttachmentTile(message.attachments[i], onAttachmentLoaded, media));
    tile->set_halign(sideOf(isUser));
    // With two tiles and no text, the first gets a gap of 8 and the second none, so no empty space
    // hangs below. With text both get it, the second one to stand clear of the text.
    const bool last = i + 1 == message.attachments.size();
    // With text every tile is followed by a gap; without, gaps stand only between tiles.
    if (hasText || !last) tile->set_margin_bottom(8);
    tiles_.push_back(tile);
    content->pack_start(*tile, Gtk::PACK_SHRINK);
  }
  if (hasText) {
    auto* text = Gtk::manage(new LinkifiedText(*message.content, {.size = 14.5, .lineHeight = 1.4}));
    // The text stays at the left inside the bubble even for the user's messages; only the bubble
    // as a whole moves to the right.
    text->set_halign(Gtk::ALIGN_START);
    content->pack_start(*text, Gtk::PACK_SHRINK);
  }
  content->set_halign(sideOf(isUser));
  Gtk::Widget* shown = content;
  const bool failed = message.status == SupportMessageStatus::error;
  // Attachments without text stand bare, with no surface around them. Such a message has no red
  // outline when it fails, so the meta line is what tells of the failure. A message with neither
  // text nor attachments still gets a surface.
  if (hasText || message.attachments.empty()) {
    // The corner on the sender's side, at the bottom, is nearly square.
    surface_ = Gtk::manage(new BubbleSurface({.fill = isUser ? PaletteColour(&AppPalette::surfaceRaised) : PaletteColour(&AppPalette::surface),
                                              .outline = failed ? PaletteColour(&AppPalette::danger).withOpacity(0.5) : PaletteColour(&AppPalette::border),
                                              .bottomRight = isUser ? 4.0 : 16.0,
                                              .bottomLeft = isUser ? 16.0 : 4.0}));
    // The padding is set on the content and only in this branch, so bare tiles get none.
    content->set_margin_start(12);
    content->set_margin_end(12);
    content->set_margin_top(9);
    content->set_margin_bottom(9);
    // Gives an empty message a visible bubble: 24 by 18 plus the margins makes 48 by 36, where it
    // would otherwise shrink to the margins alone.
    if (message.attachments.empty() && !hasText) content->set_size_request(24, 18);
    surface_->add(*content);
    surface_->set_halign(sideOf(isUser));
    shown = surface_;
  }
  auto* share = Gtk::manage(new WindowShareBin(0.78));
  share->add(*shown);
  share->set_halign(sideOf(isUser));
  // The whole bubble becomes the button, but only for a failed message that can be retried. The
  // event box is there because a plain container has no window of its own to receive clicks.
  if (failed && onRetry) {
    retry_ = Gtk::manage(new Gtk::EventBox());
    retry_->add(*share);
    retry_->set_halign(sideOf(isUser));
    setAccessibleButton(*retry_, std::string(textsOf(l10n).retry));
    // The cursor belongs to the underlying window, which does not exist until the widget is
    // realized, so it cannot be set directly here.
    retry_->signal_realize().connect([this] {
      if (auto window = retry_->get_window()) window->set_cursor(Gdk::Cursor::create(retry_->get_display(), "pointer"));
    });
    // Only the left button retries. Returning false for the others lets them travel on to the
    // parents, while true ends the handling. The callback is captured by value because it must
    // outlive this constructor.
    retry_->signal_button_release_event().connect([onRetry](GdkEventButton* event) {
      if (event->button != 1) return false;
      onRetry();
      return true;
    });
    pack_start(*retry_, Gtk::PACK_SHRINK);
  } else {
    pack_start(*share, Gtk::PACK_SHRINK);
  }
  set_halign(sideOf(isUser));
  show_all_children();
}

// ---- MessageMetaLine ----

MessageMetaLine::MessageMetaLine(const AppL& l10n, const SupportMessage& message, bool isUser, bool showMeta,
                                 std::function<void()> onRetry)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  const ConversationTexts& t = textsOf(l10n);
  set_halign(sideOf(isUser));
  // Puts a dot before a part unless it is the first, judged by parts_. It must therefore run
  // before the new part is recorded, or the line would begin with a dot.
  auto separate = [this] {
    if (parts_.empty()) return;
    pack_start(*Gtk::manage(new PaletteLabel(" · ", {.size = 12, .colour = &AppPalette::textFaint})), Gtk::PACK_SHRINK);
  };
  auto part = [&](const std::string& text, PaletteTextStyle style) {
    separate();
    pack_start(*Gtk::manage(new PaletteLabel(text, style)), Gtk::PACK_SHRINK);
    parts_.push_back(text);
  };
  // The time depends on showMeta, but the sending and failed states below do not. A failed message
  // with both showMeta and a retry callback reads as the time, "not sent" and "Retry", with dots
  // between.
  if (showMeta) part(shortTime(l10n, message.timestamp), monoMutedStyle());
  if (message.status == SupportMessageStatus::sending) {
    part(std::string(t.sending), mutedStyle(12));
  } else if (message.status == SupportMessageStatus::error) {
    part(std::string(t.notSent), {.size = 12, .weight = 500, .colour = &AppPalette::danger});
    if (onRetry) {
      // The retry entry is a control, not a label, so it cannot go through part(). The same steps
      // are repeated by hand, and its text is recorded to keep shownText in line with the screen.
      separate();
      retry_ = Gtk::manage(new SupportChip(std::nullopt, std::string(t.retry), {.text = &AppPalette::textPrimary, .radius = 6, .textSize = 12, .weight = 600, .paddingX = 2, .paddingY = 0}, std::move(onRetry)));
      pack_start(*retry_, Gtk::PACK_SHRINK);
      parts_.push_back(std::string(t.retry));
    }
  } else if (isUser && message.status == SupportMessageStatus::read && showMeta) {
    // The read mark appears only on the user's own messages and only beside the time. It has no
    // text, so it is noted in readMark_ and not in parts_.
    separate();
    pack_start(*Gtk::manage(new IconGlyph("done_all", 14, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
    readMark_ = true;
  }
  set_margin_top(3);
  show_all_children();
}

// Rebuilds the line from the recorded parts with the same separator that the constructor draws, so
// the two must be changed together. The read mark is not included.
std::string MessageMetaLine::shownText() const {
  std::string out;
  for (const auto& part : parts_) out += (out.empty() ? "" : " · ") + part;
  return out;
}

// ---- SystemMessageRow ----

SystemMessageRow::SystemMessageRow(const AppL& l10n, const SupportMessage& message)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      label_(message.content.value_or("") + " · " + shortTime(l10n, message.timestamp), mutedStyle()) {
  label_.set_line_wrap(true);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  // Limits the natural width, so a long notice folds into several centred lines instead of running
  // across the window.
  label_.set_max_width_chars(60);
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(10);
  set_margin_bottom(6);
  pack_start(label_, Gtk::PACK_SHRINK);
  show_all_children();
}

// ---- MessageRow ----

MessageRow::MessageRow(const AppL& l10n, MessageRowInputs inputs, const ConversationMedia& media)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  // A reference into the parameter, valid only during this constructor; whatever a child keeps for
  // later has to be copied.
  const SupportMessage& message = inputs.message;
  // A system message has no side, avatar, bubble or meta line, so those members stay unset. This
  // path returns early and must show its child itself.
  if (message.sender == SupportSender::system) {
    system_ = Gtk::manage(new SystemMessageRow(l10n, message));
    system_->set_hexpand(true);
    pack_start(*system_, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();
    return;
  }
  const bool isUser = message.sender == SupportSender::user;
  const bool assistant = isAssistantMessage(message);
  set_margin_top(inputs.firstOfGroup ? kGroupGap : kRowGap);
  set_margin_start(12);
  set_margin_end(12);
  if (!isUser) {
    avatar_ = Gtk::manage(new SupportAvatar(l10n, message.profile, assistant, kRowAvatar, media.apiBaseUrl));
    // Later rows of a group keep the place of the avatar, unseen, so the bubbles line up.
    avatar_->set_opacity(inputs.firstOfGroup ? 1.0 : 0.0);
    // Zero opacity hides the avatar from the eye only. The filler role tells assistive
    // technologies that it is mere spacing, so the sender is not announced again for each row.
    if (!inputs.firstOfGroup) {
      if (auto accessible = avatar_->get_accessible()) accessible->set_role(Atk::ROLE_FILLER);
    }
    pack_start(*avatar_, Gtk::PACK_SHRINK);
  }
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  column->set_halign(sideOf(isUser));
  column->set_hexpand(true);
  if (!isUser && inputs.firstOfGroup) {
    const AuthorLineText line = authorLineFor(message, appLanguageOf(l10n), l10n.localeName());
    author_ = Gtk::manage(new AuthorLine(line.name, line.caption));
    author_->set_halign(Gtk::ALIGN_START);
    column->pack_start(*author_, Gtk::PACK_SHRINK);
  }
  // The retry callback goes to the bubble and to the meta line as copies, so a failed message can
  // be sent again from either.
  bubble_ = Gtk::manage(new MessageBubble(message, isUser, inputs.onAttachmentLoaded, inputs.onRetry, media, l10n));
  column->pack_start(*bubble_, Gtk::PACK_SHRINK);
  if (inputs.footer) column->pack_start(*inputs.footer, Gtk::PACK_SHRINK);
  // A message that is being sent or has failed always gets its meta line, even where showMeta is
  // off; it then shows the state without the time.
  if (inputs.showMeta || message.status == SupportMessageStatus::sending ||
      message.status == SupportMessageStatus::error) {
    meta_ = Gtk::manage(new MessageMetaLine(l10n, message, isUser, inputs.showMeta, inputs.onRetry));
    column->pack_start(*meta_, Gtk::PACK_SHRINK);
  }
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// ---- TypingRow ----

TypingRow::TypingRow(const AppL& l10n, bool isAssistant, const std::optional<SupportProfileBrief>& profile,
                     const std::string& apiBaseUrl)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  const ConversationTexts& t = textsOf(l10n);
  set_margin_top(kGroupGap);
  set_margin_start(12);
  set_margin_end(12);
  avatar_ = Gtk::manage(new SupportAvatar(l10n, profile, isAssistant, kRowAvatar, apiBaseUrl));
  pack_start(*avatar_, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  // The profile's name comes first, then the general assistant name. A person without a profile
  // stays unnamed: the row has no author line and shows just the dots.
  std::optional<std::string> name;
  if (profile) name = profileDisplayName(*profile, l10n.localeName());
  if (isAssistant && !name) name = std::string(t.assistantName);
  if (name) {
    author_ = Gtk::manage(new AuthorLine(*name, std::string(t.isTyping)));
    author_->set_halign(Gtk::ALIGN_START);
    column->pack_start(*author_, Gtk::PACK_SHRINK);
  }
  auto* bubble = Gtk::manage(new BubbleSurface({.fill = &AppPalette::surface, .outline = PaletteColour(&AppPalette::border), .bottomLeft = 4}));
  auto* dots = Gtk::manage(new TypingDots());
  dots->set_margin_start(14);
  dots->set_margin_end(14);
  dots->set_margin_top(12);
  dots->set_margin_bottom(12);
  bubble->add(*dots);
  bubble->set_halign(Gtk::ALIGN_START);
  column->pack_start(*bubble, Gtk::PACK_SHRINK);
  if (auto accessible = column->get_accessible()) {
    // A status bar is what assistive technologies read out politely when it changes: the
    // live region of this toolkit.
    accessible->set_role(Atk::ROLE_STATUSBAR);
    // A named person's row is announced as one phrase, such as "Anna is typing". The author line
    // is then marked redundant so that the name is not read twice. For the assistant no phrase is
    // set and the author line keeps its role.
    if (!isAssistant && name) {
      label_ = *name + std::string(t.typingLabelSuffix);
      accessible->set_name(*label_);
      if (author_) {
        if (auto hidden = author_->get_accessible()) hidden->set_role(Atk::ROLE_REDUNDANT_OBJECT);
      }
    }
  }
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

// ---- the list's small views ----

ChatEmptyState::ChatEmptyState(const AppL& l10n, std::function<void()> onKnowledgeBase)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const ConversationTexts& t = textsOf(l10n);
  auto* view = Gtk::manage(new EmptyStateView("chat_bubble_outline", std::string(t.emptyTitle),
                                              {.subtitle = std::string(t.emptyText),
                                               .actionLabel = std::string(t.knowledgeBase),
                                               .actionIcon = std::string("auto_awesome"),
                                               .action = std::move(onKnowledgeBase)}));
  view->set_halign(Gtk::ALIGN_CENTER);
  view->set_valign(Gtk::ALIGN_CENTER);
  // Together with the vertical expansion this takes all the free height and keeps the view in its
  // middle.
  set_valign(Gtk::ALIGN_CENTER);
  set_vexpand(true);
  pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

ShowEarlierButton::ShowEarlierButton(const AppL& l10n, bool loading, std::function<void()> onPressed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  const ConversationTexts& t = textsOf(l10n);
  button_ = Gtk::manage(new SupportChip(std::nullopt, std::string(loading ? t.loadingEarlier : t.showEarlier),
                                        {.text = &AppPalette::textMuted, .textSize = 13, .weight = 500}, std::move(onPressed)));
  button_->setReacts(!loading);
  // An insensitive widget gets no clicks, so a second press cannot ask for the same messages again
  // while they load.
  button_->set_sensitive(!loading);
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(8);
  pack_start(*button_, Gtk::PACK_SHRINK);
  show_all_children();
}

EarlierChatDivider::EarlierChatDivider(const AppL& l10n) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10) {
  // Makes a new separator at each call, because a widget can have only one parent. Both are packed
  // to expand, which shares the free width equally and keeps the label in the middle.
  auto line = [] {
    auto* s = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    s->set_valign(Gtk::ALIGN_CENTER);
    return s;
  };
  set_margin_start(16);
  set_margin_end(16);
  set_margin_top(14);
  set_margin_bottom(4);
  pack_start(*line(), Gtk::PACK_EXPAND_WIDGET);
  pack_start(*Gtk::manage(new PaletteLabel(std::string(textsOf(l10n).earlierChat), mutedStyle(12))), Gtk::PACK_SHRINK);
  pack_start(*line(), Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

ChatNoteRow::ChatNoteRow(std::string text) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), mutedStyle()));
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  set_halign(Gtk::ALIGN_CENTER);
  set_margin_top(10);
  set_margin_start(24);
  set_margin_end(24);
  pack_start(*label, Gtk::PACK_SHRINK);
  show_all_children();
}

InlineNoticeBar::InlineNoticeBar(std::string text, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  auto* surface = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::surfaceHigh),
                                                 .outline = PaletteColour(&AppPalette::border), .radius = 12}));
  surface->setInsets(12, 8);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* icon = Gtk::manage(new IconGlyph("info", 18, &AppPalette::textSecondary));
  icon->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new PaletteLabel(std::move(text), {.size = 13, .colour = &AppPalette::textSecondary}));
  label->set_line_wrap(true);
  label->set_xalign(0);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  // The toolkit's own word for closing, in the desktop's language.
  const std::string closeTip = g_dgettext("gtk30", "Close");
  auto* closeChip = Gtk::manage(new SupportChip(std::string("close"), "", {.text = &AppPalette::textMuted, .textSize = 15, .paddingX = 4, .paddingY = 2}, std::move(onClose)));
  // The chip has an icon and no text, so its empty label is hidden. The flag is needed because
  // show_all_children at the end would otherwise show it again.
  closeChip->label().set_no_show_all(true);
  closeChip->label().hide();
  closeChip->set_tooltip_text(closeTip);
  // With no visible text, the tooltip and this name are what tell the user the purpose of the
  // button.
  if (auto accessible = closeChip->get_accessible()) accessible->set_name(closeTip);
  closeChip->set_valign(Gtk::ALIGN_CENTER);
  close_ = closeChip;
  row->pack_start(*closeChip, Gtk::PACK_SHRINK);
  surface->add(*row);
  set_margin_start(12);
  set_margin_end(12);
  set_margin_top(6);
  pack_start(*surface, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
}

RestrictedBanner::RestrictedBanner(const AppL& l10n, int bottomPadding) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  const ConversationTexts& t = textsOf(l10n);
  get_style_context()->add_class("qv-support-restricted");
  pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)), Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_margin_start(16);
  row->set_margin_end(16);
  row->set_margin_top(14);
  // The bottom space alone is set by the caller; the other three margins are fixed.
  row->set_margin_bottom(bottomPadding);
  auto* icon = Gtk::manage(new IconGlyph("block", 22, &AppPalette::danger));
  // Keeps the icon level with the title when the text below wraps onto more lines.
  icon->set_valign(Gtk::ALIGN_START);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
  auto* title = Gtk::manage(new PaletteLabel(std::string(t.restrictedTitle), {.size = 14, .weight = 700, .colour = &AppPalette::textPrimary}));
  title->set_xalign(0);
  auto* text = Gtk::manage(new PaletteLabel(std::string(t.restrictedText), mutedStyle(13)));
  text->set_line_wrap(true);
  text->set_xalign(0);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*row, Gtk::PACK_SHRINK);
  show_all_children();
}

NewMessagesPill::NewMessagesPill(const AppL& l10n, std::int64_t count, std::function<void()> onTap)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  // The count is turned into text once, here, so a different count needs a new label. The fill and
  // the text colour are an inverse pair and should be changed together to stay readable.
  button_ = Gtk::manage(new SupportChip(std::string("arrow_downward"), newMessagesText(l10n, count),
                                        {.fill = PaletteColour(&AppPalette::inverseFill), .text = &AppPalette::onInverse, .radius = 20, .textSize = 13, .weight = 600, .paddingX = 14, .paddingY = 8},
                                        std::move(onTap)));
  set_halign(Gtk::ALIGN_CENTER);
  pack_start(*button_, Gtk::PACK_SHRINK);
  show_all_children();
}

}  // namespace qv
