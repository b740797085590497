#pragma once
// The views of the support conversation: the chat's header, one row per message with its
// avatar, author line, bubble and meta line, system rows, the typing row, the empty
// conversation, the list's controls and notes, the inline notice, the restricted banner and the
// new-messages pill. Each is built from the values and callbacks it is given and keeps no state;
// the chat screen decides which appear and rebuilds them when its state changes.
//
//   auto* row = Gtk::manage(new MessageRow(texts, {.message = m, .firstOfGroup = true, .showMeta = true,
//                                                  .onRetry = [=] { state->retry(m.id); }}, attachments));

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>

#include "features/support/views/attachment_views.h"
#include "features/support/views/support_widgets.h"
#include "service/models/support/chat_records.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
class NetworkImage;

// The speech bubble with a sparkle, `size` px square, in `colour`.
class AssistantGlyph : public Gtk::DrawingArea {
 public:
  AssistantGlyph(double size, PaletteColour colour);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double size_;
  PaletteColour colour_;
};

// A profile photo, clipped to a circle, over its fallback: the fallback shows while the photo
// loads and when it cannot be loaded; the photo fades in over 120 ms.
class ProfileAvatarImage : public Gtk::Overlay {
 public:
  ProfileAvatarImage(const std::optional<std::string>& avatarUrl, double size, Gtk::Widget* fallback,
                     const std::string& apiBaseUrl);
  // The photo's view, none when the URL names no photo that may be loaded.
  NetworkImage* photo() const { return photo_; }

 private:
  NetworkImage* photo_ = nullptr;
};

// A circle of `size` with a thin border and the letter or photo of a person.
class PersonAvatar : public Gtk::Overlay {
 public:
  PersonAvatar(const AppL& texts, const std::optional<SupportProfileBrief>& profile, double size,
               const std::string& apiBaseUrl);
  const std::string& letter() const { return letter_; }
  ProfileAvatarImage& image() { return *image_; }

 private:
  std::string letter_;
  ProfileAvatarImage* image_ = nullptr;
};

// A circle with the assistant's glyph, or its photo on a light fill.
class AssistantAvatar : public Gtk::Overlay {
 public:
  AssistantAvatar(const std::optional<SupportProfileBrief>& profile, double size, const std::string& apiBaseUrl);
  ProfileAvatarImage* image() const { return image_; }

 private:
  ProfileAvatarImage* image_ = nullptr;
};

class SupportAvatar : public Gtk::Box {
 public:
  SupportAvatar(const AppL& texts, const std::optional<SupportProfileBrief>& profile, bool isAssistant, double size,
                const std::string& apiBaseUrl);
  bool showsAssistant() const { return assistant_ != nullptr; }
  PersonAvatar* person() const { return person_; }
  AssistantAvatar* assistant() const { return assistant_; }

 private:
  PersonAvatar* person_ = nullptr;
  AssistantAvatar* assistant_ = nullptr;
};

struct SupportChatHeaderInputs {
  std::optional<std::int64_t> responseSeconds;
  bool assistantMode = false;
  std::optional<SupportProfileBrief> profile;
  std::function<void()> onKnowledgeBase;
  std::function<void()> onConnectionCheck;
};

class SupportChatHeader : public Gtk::Box {
 public:
  SupportChatHeader(const AppL& texts, SupportChatHeaderInputs inputs, const std::string& apiBaseUrl);
  const std::string& title() const { return title_.plainText(); }
  const std::string& status() const { return status_.plainText(); }
  KitButton& connectionCheck() { return *check_; }
  SupportChip& knowledgeBase() { return *kb_; }

 private:
  PaletteLabel title_;
  PaletteLabel status_;
  KitButton* check_ = nullptr;
  SupportChip* kb_ = nullptr;
};

// The name, then "· " and the caption, muted.
class AuthorLine : public Gtk::Box {
 public:
  AuthorLine(std::string name, std::string caption);
  const std::string& name() const { return name_.plainText(); }
  const std::string& caption() const { return caption_.plainText(); }

 private:
  PaletteLabel name_;
  PaletteLabel caption_;
};

// The attachments and the text of one message; without text, the tiles stand alone.
class MessageBubble : public Gtk::Box {
 public:
  MessageBubble(const SupportMessage& message, bool isUser, std::function<void()> onAttachmentLoaded,
                std::function<void()> onRetry, const ConversationMedia& media, const AppL& texts);
  // The bubble's surface, none when the tiles stand alone.
  BubbleSurface* surface() const { return surface_; }
  // The click target of a failed message, none otherwise.
  Gtk::EventBox* retryTarget() const { return retry_; }
  const std::vector<AttachmentTile*>& tiles() const { return tiles_; }

 private:
  BubbleSurface* surface_ = nullptr;
  Gtk::EventBox* retry_ = nullptr;
  std::vector<AttachmentTile*> tiles_;
};

class MessageMetaLine : public Gtk::Box {
 public:
  MessageMetaLine(const AppL& texts, const SupportMessage& message, bool isUser, bool showMeta,
                  std::function<void()> onRetry);
  // The visible texts joined as shown ("09:05 · not sent · Retry").
  std::string shownText() const;
  SupportChip* retryButton() const { return retry_; }
  bool showsReadMark() const { return readMark_; }

 private:
  std::vector<std::string> parts_;
  SupportChip* retry_ = nullptr;
  bool readMark_ = false;
};

struct MessageRowInputs {
  SupportMessage message;
  bool firstOfGroup = true;
  bool showMeta = false;
  std::function<void()> onAttachmentLoaded;
  std::function<void()> onRetry;
  Gtk::Widget* footer = nullptr;  // managed; the answer footer
};

class SystemMessageRow : public Gtk::Box {
 public:
  SystemMessageRow(const AppL& texts, const SupportMessage& message);
  const std::string& text() const { return label_.plainText(); }

 private:
  PaletteLabel label_;
};

class MessageRow : public Gtk::Box {
 public:
  MessageRow(const AppL& texts, MessageRowInputs inputs, const ConversationMedia& media);
  SupportAvatar* avatar() const { return avatar_; }
  AuthorLine* author() const { return author_; }
  MessageBubble* bubble() const { return bubble_; }
  MessageMetaLine* meta() const { return meta_; }
  SystemMessageRow* system() const { return system_; }

 private:
  SupportAvatar* avatar_ = nullptr;
  AuthorLine* author_ = nullptr;
  MessageBubble* bubble_ = nullptr;
  MessageMetaLine* meta_ = nullptr;
  SystemMessageRow* system_ = nullptr;
};

class TypingRow : public Gtk::Box {
 public:
  TypingRow(const AppL& texts, bool isAssistant, const std::optional<SupportProfileBrief>& profile,
            const std::string& apiBaseUrl);
  AuthorLine* author() const { return author_; }
  SupportAvatar& avatar() { return *avatar_; }
  // What assistive technologies are told, none when the visible texts speak for themselves.
  std::optional<std::string> accessibleLabel() const { return label_; }

 private:
  SupportAvatar* avatar_ = nullptr;
  AuthorLine* author_ = nullptr;
  std::optional<std::string> label_;
};

class ChatEmptyState : public Gtk::Box {
 public:
  ChatEmptyState(const AppL& texts, std::function<void()> onKnowledgeBase);
};

class ShowEarlierButton : public Gtk::Box {
 public:
  ShowEarlierButton(const AppL& texts, bool loading, std::function<void()> onPressed);
  SupportChip& button() { return *button_; }

 private:
  SupportChip* button_ = nullptr;
};

class EarlierChatDivider : public Gtk::Box {
 public:
  explicit EarlierChatDivider(const AppL& texts);
};

class ChatNoteRow : public Gtk::Box {
 public:
  explicit ChatNoteRow(std::string text);
};

class InlineNoticeBar : public Gtk::Box {
 public:
  InlineNoticeBar(std::string text, std::function<void()> onClose);
  KitButton& closeButton() { return *close_; }

 private:
  KitButton* close_ = nullptr;
};

class RestrictedBanner : public Gtk::Box {
 public:
  RestrictedBanner(const AppL& texts, int bottomPadding);
};

class NewMessagesPill : public Gtk::Box {
 public:
  NewMessagesPill(const AppL& texts, std::int64_t count, std::function<void()> onTap);
  SupportChip& button() { return *button_; }

 private:
  SupportChip* button_ = nullptr;
};

}  // namespace qv
