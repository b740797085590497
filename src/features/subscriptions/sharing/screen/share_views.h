#pragma once
// The share screen's pieces, each drawn from values the screen hands it: the seat bar, legend
// and count labels, the notice card, the before-and-after of a hand-over, the warning hint, the
// link panel, and the cards of open invites and participants. Controls that a press acts on are
// named ("share-more", "invite-revoke-12", …) so that window tests find them.
//
//   auto* bar = Gtk::manage(new SeatBar(5, 2, 1, 1, "Device slots: 3 yours, 2 shared, 5 total"));
//   auto* notice = Gtk::manage(new ShareNoticeCard(text, ShareCardTone::danger, retry, retrying));

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/subscriptions/sharing/screen/share_rules.h"
#include "features/subscriptions/sharing/screen/share_texts.h"
#include "service/models/subscriptions/share_records.h"
#include "ui/kit/buttons.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/painters.h"
#include "ui/kit/palette_text.h"

namespace qv {

// A 40 px round icon button whose icon keeps a colour of its own (danger for destructive rows).
class TintedIconButton : public RoundIconButton {
 public:
  TintedIconButton(std::string icon, std::string tooltip, PaletteColour colour, std::function<void()> action);

 protected:
  void refreshLook() override;

 private:
  PaletteColour colour_;
};

// A chromeless text action: an optional icon and the label in the colour, 13.5 px weight 600.
class ShareTextButton : public KitButton {
 public:
  ShareTextButton(std::string label, std::function<void()> action, PaletteColour colour = &AppPalette::textPrimary,
                  std::optional<std::string> icon = std::nullopt);
  const std::string& labelText() const { return label_.plainText(); }

 protected:
  void refreshLook() override;

 private:
  PaletteColour colour_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  std::unique_ptr<IconGlyph> icon_;
  PaletteLabel label_;
};

// The slots of a subscription in one 22 px row; nothing for a total of 0 or less.
class SeatBar : public Gtk::Box {
 public:
  SeatBar(std::int64_t total, std::int64_t used, std::int64_t shared, std::int64_t pending, std::string spokenLabel);
  const std::optional<SeatSlotsPainter>& painter() const { return painter_; }
  const std::string& spokenLabel() const { return spoken_; }

 protected:
  void on_style_updated() override;

 private:
  void repaint();
  std::int64_t total_, used_, shared_, pending_;
  std::string spoken_;
  std::optional<SeatSlotsPainter> painter_;
  PainterView<SeatSlotsPainter>* view_ = nullptr;
};

class SeatLegend : public Gtk::Box {
 public:
  explicit SeatLegend(const std::vector<LegendEntry>& entries);
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
};

class SeatCountLabel : public Gtk::Box {
 public:
  SeatCountLabel(std::string caption, std::int64_t number);
};

enum class ShareCardTone { danger, neutral };

class ShareNoticeCard : public TintedSurface {
 public:
  ShareNoticeCard(std::string message, ShareCardTone tone, std::function<void()> retry = {}, bool retrying = false,
                  std::string retryLabel = "Retry");
  const std::string& message() const { return message_.plainText(); }
  ShareCardTone tone() const { return tone_; }
  ShareTextButton* retryButton() const { return retry_; }
  bool showsSpinner() const { return spinning_; }

 private:
  ShareCardTone tone_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 10};
  PaletteLabel message_;
  ShareTextButton* retry_ = nullptr;
  bool spinning_ = false;
};

class SeatCountCell : public Gtk::Box {
 public:
  SeatCountCell(std::string label, std::int64_t value, bool struck);
};

class SeatCountChange : public TintedSurface {
 public:
  SeatCountChange(const ShareTexts& texts, std::int64_t now, std::int64_t after, std::int64_t count);
  const std::string& countText() const { return count_.plainText(); }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 10};
  PaletteLabel count_;
};

class ShareHint : public TintedSurface {
 public:
  explicit ShareHint(std::string text);
  const std::string& text() const { return text_.plainText(); }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  IconGlyph icon_;
  PaletteLabel text_;
};

struct LinkPanelActions {
  std::function<void()> copy, send, createAnother;
};

class InviteLinkReadyPanel : public Gtk::Box {
 public:
  InviteLinkReadyPanel(const ShareTexts& texts, std::string link, LinkPanelActions actions);
  const std::string& link() const { return link_; }

 private:
  std::string link_;
};

// What the rows of invites and participants show as busy or asking.
struct ShareRowMarks {
  const std::set<std::int64_t>* busy = nullptr;  // a request of the row runs
  std::optional<std::int64_t> confirming;        // the row that asks to confirm
};

struct InviteRowActions {
  std::function<void(const InviteInfo&)> copy, send, ask, cancel;
  std::function<void()> dismiss;
};

class ActiveInvitesCard : public Gtk::Box {
 public:
  ActiveInvitesCard(const ShareTexts& texts, const std::vector<InviteInfo>& invites, std::int64_t total,
                    ShareRowMarks marks, InviteRowActions actions);
  const std::vector<std::string>& rowTexts() const { return rowTexts_; }

 private:
  std::vector<std::string> rowTexts_;  // title, then detail line, per row
};

struct ParticipantRowActions {
  std::function<void(const ParticipantInfo&)> ask, remove, changeLimit;
  std::function<void()> dismiss;
};

class ParticipantsCard : public Gtk::Box {
 public:
  ParticipantsCard(const ShareTexts& texts, AppLanguage language, const std::vector<ParticipantInfo>& participants,
                   std::int64_t total, ShareRowMarks marks, std::optional<std::int64_t> available,
                   ParticipantRowActions actions);
  const std::vector<std::string>& rowTexts() const { return rowTexts_; }

 private:
  std::vector<std::string> rowTexts_;
};

// The stepper's row: minus, the count in a 48 px box, plus, and "up to N" in the muted colour.
// A step without an action is disabled.
Gtk::Widget* countStepper(const ShareTexts& texts, std::int64_t count, std::int64_t upTo, std::function<void()> fewer,
                          std::function<void()> more);

}  // namespace qv
