#pragma once
// The account's payments under "Recent activity": grouped by the local day they were made,
// newest first as the service sends them, with "Show more" while the service has more. A
// page that comes on top of the rows shown adds its rows without rebuilding the others.
//
//   auto* history = Gtk::manage(new PaymentHistoryList(container));

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "features/billing/payments/payment_history.h"
#include "platform/async/clock.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/billing/payment_records.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/status_views.h"

namespace qv {

class AppL;

std::string paymentPurposeLabel(const AppL& texts, const std::string& purpose);
std::string paymentPurposeIcon(const std::string& purpose);
std::string paymentSystemLabel(const AppL& texts, const std::string& systemId);

// An icon badge over a message, and the action under it when there is one.
class HistoryStatePanel : public SurfaceCard {
 public:
  struct Action {
    std::string label;
    std::function<void()> press;
  };
  HistoryStatePanel(std::string icon, std::string message, std::optional<Action> action = std::nullopt);
  const std::string& icon() const { return icon_; }
  const std::string& message() const { return message_->plainText(); }
  SecondaryButton* actionButton() const { return button_; }

 private:
  HistoryStatePanel(Gtk::Box* column, std::string icon, std::string message, std::optional<Action> action);
  std::string icon_;
  PaletteLabel* message_ = nullptr;
  SecondaryButton* button_ = nullptr;
};

class PaymentHistoryRow : public Gtk::Box {
 public:
  PaymentHistoryRow(const AppL& texts, const PaymentHistoryItem& item);
  const PaymentHistoryItem& item() const { return item_; }
  const std::string& icon() const { return icon_; }
  bool credit() const { return item_.transactionType == "credit"; }
  const std::string& title() const { return title_.plainText(); }
  const std::string& subtitle() const { return subtitle_.plainText(); }
  const std::string& amountText() const { return amount_.plainText(); }
  PaletteLabel& amountLabel() { return amount_; }

 private:
  PaymentHistoryItem item_;
  std::string icon_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  PaletteLabel amount_;
};

class PaymentHistoryList : public Gtk::Box {
 public:
  enum class Look { loading, failed, empty, rows };
  explicit PaymentHistoryList(state::ProviderContainer& container);

  Look look() const { return look_; }
  HistoryStatePanel* statePanel() const { return panel_; }
  // The day captions shown, in order.
  std::vector<std::string> dayLabels() const;
  std::vector<PaymentHistoryRow*> rows() const;
  SecondaryButton* showMoreButton() const { return showMore_; }
  InlineLoadError* nextPageError() const { return nextError_; }
  int placeholderCount() const { return placeholders_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  struct DaySection {
    async::WallTime day;
    std::vector<PaymentHistoryItem> items;
    Gtk::Box* box = nullptr;  // the caption, the card and the space under it
    PaletteLabel* caption = nullptr;
    std::vector<PaymentHistoryRow*> rows;
  };

  void show(const state::AsyncValue<PaymentHistoryPage>& state);
  void showPage(const PaymentHistoryPage& page);
  void showFooter(const PaymentHistoryPage& page);
  void clearAll();
  void clearSections();
  void addSection(async::WallTime day, std::vector<PaymentHistoryItem> items);
  void buildSection(DaySection& section);

  state::ProviderContainer& container_;
  Look look_ = Look::loading;
  Gtk::Box sections_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box state_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<DaySection> days_;
  std::vector<std::int64_t> shownIds_;
  HistoryStatePanel* panel_ = nullptr;
  SecondaryButton* showMore_ = nullptr;
  InlineLoadError* nextError_ = nullptr;
  int placeholders_ = 0;
  async::Subscription history_;
};

}  // namespace qv
