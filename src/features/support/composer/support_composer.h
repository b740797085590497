#pragma once
// The support chat's bottom panel: the "Need a person?" bar when the chat gives one, the quick
// topics, the strip of pending attachments and the input row (attach a file, attach
// diagnostics, the 1–3 line field and Send). It holds no conversation state: the chat hands it
// every value on each update, and the field edits the chat's own text buffer.
//
//   auto* panel = Gtk::manage(new SupportComposerPanel(chat.composer(), actions));
//   panel->update(inputs);          // on every change of the chat or of the text

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "features/support/chat/support_chat_state.h"
#include "features/support/views/support_widgets.h"
#include "ui/kit/buttons.h"
#include "ui/kit/notice_card.h"

namespace qv {

class MiniSpinner;

struct QuickTopic {
  std::string label;
  std::string text;
  bool operator==(const QuickTopic&) const = default;
};

struct SupportComposerActions {
  std::function<void()> send;
  std::function<void()> attachFile;
  std::function<void()> attachDiagnostics;
  std::function<void()> pasteImage;
  std::function<void(const std::string& attachmentId)> removeAttachment;
  std::function<void(const std::string& text)> typing;
  std::function<void(const std::string& text)> prefill;
};

struct SupportComposerInputs {
  bool sending = false;
  bool uploading = false;
  std::optional<double> uploadProgress;
  bool collectingDiagnostics = false;
  std::vector<PendingAttachment> pendingAttachments;
  bool attachmentsFull = false;
  bool canSend = false;
  bool question = false;
  std::string hint;
  std::string sendLabel;
  std::vector<QuickTopic> quickTopics;
  // The bar's view, made anew (managed) for each update; none when the chat gives none.
  Gtk::Widget* needPersonBar = nullptr;
  int bottomPadding = 12;
};

class QuickTopicChip : public SupportChip {
 public:
  QuickTopicChip(std::string label, std::function<void()> action);
};

class SendButton : public KitButton {
 public:
  SendButton(std::function<void()> send);
  void update(bool enabled, bool sending, const std::string& label);
  bool enabled() const { return enabled_; }
  bool spinning() const { return sending_; }

 protected:
  bool withheld() const override { return !enabled_ || sending_; }

 private:
  Gtk::Stack stack_;
  IconGlyph* icon_ = nullptr;
  bool enabled_ = false;
  bool sending_ = false;
};

class PendingFileTile : public Gtk::Box {
 public:
  explicit PendingFileTile(const SupportAttachment& attachment);
  const std::string& iconName() const { return icon_; }
  const std::string& caption() const { return caption_; }

 private:
  std::string icon_;
  std::string caption_;
};

class PendingAttachmentTile : public Gtk::Overlay {
 public:
  PendingAttachmentTile(const PendingAttachment& pending, std::function<void(const std::string&)> remove,
                        const std::string& tooltip);
  KitButton& removeButton() { return *remove_; }
  // The file tile, none while the picked image is shown.
  PendingFileTile* fileTile() const { return file_; }
  const std::string& attachmentId() const { return id_; }

 private:
  std::string id_;
  KitButton* remove_ = nullptr;
  PendingFileTile* file_ = nullptr;
};

// A tile with a ring filled to the upload's progress.
class UploadProgressTile : public Gtk::DrawingArea {
 public:
  explicit UploadProgressTile(std::optional<double> progress);
  void setProgress(std::optional<double> progress);
  std::optional<double> progress() const { return progress_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::optional<double> progress_;
};

class PendingAttachmentStrip : public Gtk::ScrolledWindow {
 public:
  PendingAttachmentStrip(const std::vector<PendingAttachment>& pending, bool uploading, std::optional<double> progress,
                         std::function<void(const std::string&)> remove, const std::string& tooltip);
  const std::vector<PendingAttachmentTile*>& tiles() const { return tiles_; }
  UploadProgressTile* progressTile() const { return progress_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  std::vector<PendingAttachmentTile*> tiles_;
  UploadProgressTile* progress_ = nullptr;
};

// The input row. Its field edits `buffer`; the key listener around the field watches Enter,
// Shift+Enter and Ctrl/Meta+V.
class SupportComposer : public Gtk::Box {
 public:
  SupportComposer(GtkTextBuffer* buffer, SupportComposerActions actions);
  ~SupportComposer() override;
  void update(const SupportComposerInputs& inputs);

  Gtk::TextView& field() { return field_; }
  RoundIconButton& attachFileButton() { return *attachFile_; }
  RoundIconButton& attachDiagnosticsButton() { return *attachDiagnostics_; }
  SendButton& sendButton() { return *send_; }
  const std::string& hintText() const { return hint_.plainText(); }
  bool hintShown() const { return hint_.get_visible(); }
  TintedSurface& frame() { return frame_; }
  // The name of the key listener's focus node.
  static constexpr const char* kHotkeysLabel = "SupportComposer hotkeys";

 private:
  bool onKey(GdkEventKey* event);
  void refreshHint();

  GtkTextBuffer* buffer_;
  SupportComposerActions actions_;
  SupportComposerInputs inputs_;
  TintedSurface frame_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 2};
  RoundIconButton* attachFile_ = nullptr;
  RoundIconButton* attachDiagnostics_ = nullptr;
  MiniSpinner* diagnosticsSpinner_ = nullptr;
  Gtk::Overlay fieldOverlay_;
  Gtk::ScrolledWindow fieldScroll_;
  Gtk::TextView field_;
  PaletteLabel hint_;
  SendButton* send_ = nullptr;
  gulong changed_ = 0;
};

class SupportComposerPanel : public Gtk::Box {
 public:
  SupportComposerPanel(GtkTextBuffer* buffer, SupportComposerActions actions);
  void update(SupportComposerInputs inputs);

  SupportComposer& composer() { return composer_; }
  const std::vector<QuickTopicChip*>& topicChips() const { return chips_; }
  PendingAttachmentStrip* strip() const { return strip_; }

 private:
  SupportComposerActions actions_;
  Gtk::Box extras_{Gtk::ORIENTATION_VERTICAL, 8};
  SupportComposer composer_;
  std::vector<QuickTopicChip*> chips_;
  PendingAttachmentStrip* strip_ = nullptr;
};

}  // namespace qv
