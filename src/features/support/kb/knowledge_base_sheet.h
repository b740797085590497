#pragma once
// The knowledge base as a sheet over the support chat: a header with back and close, the
// breadcrumbs of the path, and the page of the path's last step (the sections at the root, a
// node's content card and children below it). Each article shown is reported once per opening.
//
//   showAppSheet<bool>(chat, [&](ModalCloser<bool> close) {
//     return Gtk::manage(new KnowledgeBaseSheet(container, texts, {
//         .onNodeViewed = [&](const std::string& id) { chat.addDismissedSuggestion(id); },
//         .onMessageSupport = [close] { close(true); },
//         .close = [close] { close(std::nullopt); }}));
//   });

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "features/support/kb/knowledge_base.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AppL;
class KitButton;
class SupportChip;
class KbLinkChip;
class LinkifiedText;
class ErrorRetryView;

inline constexpr std::chrono::milliseconds kKbBodyResize{180};
inline constexpr double kKbSheetMaxShare = 0.85;

struct KnowledgeBaseSheetCalls {
  std::function<void(const std::string& nodeId)> onNodeViewed;
  std::function<void()> onMessageSupport;
  // Asks the sheet's route to close.
  std::function<void()> close;
};

// A scroll view whose height follows its content's natural height over 180 ms (ease-out
// cubic), at once when animations are off.
class KbBodyScroll : public Gtk::ScrolledWindow {
 public:
  KbBodyScroll();
  // The height it asks for now, and the one it is heading to.
  int shownHeight() const;
  int targetHeight() const { return to_; }

 protected:
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int contentHeight(int width) const;
  void follow(int target) const;
  mutable anim::AnimationController tween_;
  mutable int from_ = 0;
  mutable int to_ = -1;
  int width_ = 0;
};

// The card of a node's content: the step's title, the text with tappable links, and the link
// buttons.
class KbContentCard : public Gtk::Box {
 public:
  KbContentCard(const std::string& title, const std::string& text, const std::vector<KbLink>& links);
  LinkifiedText& text() { return *text_; }
  const std::vector<KbLinkChip*>& links() const { return links_; }

 private:
  LinkifiedText* text_ = nullptr;
  std::vector<KbLinkChip*> links_;
};

class KnowledgeBaseSheet : public Gtk::Box {
 public:
  // What the page body shows now.
  enum class Page { skeleton, error, empty, sections, node };

  KnowledgeBaseSheet(state::ProviderContainer& container, const AppL& texts, KnowledgeBaseSheetCalls calls,
                     double maxShare = kKbSheetMaxShare);
  ~KnowledgeBaseSheet() override;

  const std::vector<KbEntry>& path() const { return path_; }
  const std::string& lang() const { return lang_; }
  Page page() const { return page_; }
  bool retrying() const { return retrying_; }
  const std::set<std::string>& reportedIds() const { return reported_; }

  // The controls as shown now (rebuilt with the page or the path).
  KitButton* backButton() const { return back_; }
  KitButton& closeButton() const { return *close_; }
  const std::string& titleText() const { return title_->plainText(); }
  // "Knowledge base" first, then one per step; the last is the current page.
  const std::vector<SupportChip*>& crumbs() const { return crumbs_; }
  Gtk::ScrolledWindow* crumbScroll() const { return crumbScroll_; }
  // The section or child rows of the page, in order, with their shown titles.
  const std::vector<Gtk::Button*>& rows() const { return rows_; }
  const std::vector<std::string>& rowTitles() const { return rowTitles_; }
  const std::vector<std::string>& rowDescriptions() const { return rowDescriptions_; }
  const std::vector<std::string>& rowIcons() const { return rowIcons_; }
  KbContentCard* contentCard() const { return card_; }
  SupportChip* messageSupportButton() const { return messageSupport_; }
  // The error view's text and buttons as it shows them now (it makes its buttons anew when it
  // joins a window).
  std::string errorText() const;
  Gtk::Button* retryButton() const;
  Gtk::Button* checkConnectionButton() const;
  KbBodyScroll& body() { return body_; }

 protected:
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

 private:
  void navigate(std::vector<KbEntry> path);
  void buildHeader();
  void buildCrumbs();
  void watchPage();
  void showSections(const state::AsyncValue<std::vector<SupportCategory>>& value);
  void showNode(const state::AsyncValue<KbNavResponse>& value);
  // Skeleton or error for a value without data; false when the value holds data to show.
  template <class T>
  bool showLoadState(const state::AsyncValue<T>& value, std::function<void()> invalidate);
  void clearPage();
  Gtk::Button* addRow(const std::string& icon, const std::string& title, const std::optional<std::string>& description,
                      const std::string& trailing, std::function<void()> tap);
  void afterFrame(std::function<void()> fn);
  int capHeight(int natural) const;

  state::ProviderContainer& container_;
  const AppL& l10n_;
  KnowledgeBaseSheetCalls calls_;
  double maxShare_;
  std::string lang_;
  std::vector<KbEntry> path_;
  std::set<std::string> reported_;
  bool retrying_ = false;
  Page page_ = Page::skeleton;
  async::Subscription pageWatch_;

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Box crumbRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::ScrolledWindow* crumbScroll_ = nullptr;
  KbBodyScroll body_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 8};

  KitButton* back_ = nullptr;
  KitButton* close_ = nullptr;
  PaletteLabel* title_ = nullptr;
  std::vector<SupportChip*> crumbs_;
  std::vector<Gtk::Button*> rows_;
  std::vector<std::string> rowTitles_;
  std::vector<std::string> rowDescriptions_;
  std::vector<std::string> rowIcons_;
  KbContentCard* card_ = nullptr;
  SupportChip* messageSupport_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  async::AliveToken alive_;
};

}  // namespace qv
