#pragma once
// The views around the assistant's answers: the footer under an answer (the app sections it
// points to, the operator button, the rating and the assistant's version), the welcome card
// with suggested questions, the "Need a person?" bar with its "What didn’t help?" panel, the
// thanks card, the soft card both cards sit on, and the knowledge base's link chip.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include "features/support/views/support_widgets.h"
#include "service/models/support/support_profile.h"
#include "shell/l10n/bilingual.h"
#include "ui/kit/motion_boxes.h"

namespace qv {

class AppL;

// One chip of an answer's footer.
struct AppSection {
  std::string path;
  std::string icon;
  Bilingual<std::string_view> label;
};
// The section of a screen name the assistant gives ("dashboard", "balance", "referral",
// "gifts", "settings"), none for any other.
std::optional<AppSection> appSectionFor(std::string_view screen);
// The sections of the names in order; unknown names are skipped, repeats stay.
std::vector<AppSection> appSectionsFor(const std::vector<std::string>& screens);

enum class AssistantWhyChip { connect, payment, other, human };
std::string_view toString(AssistantWhyChip chip);
// The message a chip sends ("The steps didn’t help: …"), none for `human`.
std::optional<std::string> messageForWhyChip(AssistantWhyChip chip, AppLanguage language);

struct AssistantAnswerFooterInputs {
  AssistantMeta meta;
  bool showCallOperator = false;
  bool callingOperator = false;
  std::function<void(const std::string& path)> onOpenSection;
  std::function<void(const std::string& rating)> onRate;
  std::function<void()> onCallOperator;
};

class AssistantAnswerFooter : public Gtk::Box {
 public:
  AssistantAnswerFooter(const AppL& texts, AssistantAnswerFooterInputs inputs);
  const std::vector<SupportChip*>& sectionChips() const { return sections_; }
  SupportChip* operatorButton() const { return operator_; }
  SupportChip* rateUp() const { return up_; }
  SupportChip* rateDown() const { return down_; }
  // The rated line's text ("Helpful"), none while unrated.
  std::optional<std::string> ratedText() const { return rated_; }
  std::optional<std::string> versionText() const { return version_; }
  // "unrated", "rated-up", "rated-down", or none without a rating control.
  std::optional<std::string> ratingKey() const { return ratingKey_; }
  // Whether the footer has anything to show (it takes no room when not).
  bool empty() const { return empty_; }

 private:
  std::vector<SupportChip*> sections_;
  SupportChip* operator_ = nullptr;
  SupportChip* up_ = nullptr;
  SupportChip* down_ = nullptr;
  std::optional<std::string> rated_;
  std::optional<std::string> version_;
  std::optional<std::string> ratingKey_;
  bool empty_ = true;
};

// The rating's two forms cross-fade over 200 ms when one replaces the other (at once while
// reduce motion is on). The chat keeps one per answer across rebuilds.
class RatingCrossFade : public Gtk::Stack {
 public:
  RatingCrossFade();
  // Shows `child` (managed) under `key`; a new key fades the old form out.
  void showForm(const std::string& key, Gtk::Widget* child);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

struct AssistantWelcomeCardInputs {
  std::function<void(const std::string& question)> onAsk;
  bool enabled = true;
  bool inList = false;
};

class AssistantWelcomeCard : public Gtk::Box {
 public:
  AssistantWelcomeCard(const AppL& texts, AssistantWelcomeCardInputs inputs);
  const std::vector<SupportChip*>& questions() const { return questions_; }

 private:
  std::vector<SupportChip*> questions_;
};

struct NeedPersonBarInputs {
  bool calling = false;
  std::function<void()> onCall;
  std::optional<std::string> averageReply;
  bool whyOpen = false;
  std::function<void(AssistantWhyChip)> onWhy;
  std::function<void()> onBack;
};

class NeedPersonBar : public Gtk::Box {
 public:
  NeedPersonBar(const AppL& texts, NeedPersonBarInputs inputs);
  // The bar's text and button, none while the panel is open.
  std::optional<std::string> text() const { return text_; }
  SupportChip* callButton() const { return call_; }
  // The panel's chips in order, empty while the bar shows.
  const std::vector<SupportChip*>& whyChips() const { return chips_; }
  SupportChip* backButton() const { return back_; }

 private:
  std::optional<std::string> text_;
  SupportChip* call_ = nullptr;
  SupportChip* back_ = nullptr;
  std::vector<SupportChip*> chips_;
};

// A card at most 420 px wide, centred, bordered, with a soft highlight at the middle of its top
// edge; it fades in and rises 8 px over 220 ms when first shown.
class SoftCardEntrance : public FadeRiseBox {
 public:
  static constexpr std::chrono::milliseconds kDuration{220};
  SoftCardEntrance();
  anim::AnimationController& controller() { return *controller_; }

 protected:
  void on_map() override;

 private:
  std::unique_ptr<anim::AnimationController> controller_;
  bool started_ = false;
};

class SupportSoftCard : public Gtk::Box {
 public:
  SupportSoftCard(Gtk::Widget* child, int padding);
  SoftCardEntrance& entrance() { return *entrance_; }
  Gtk::Widget& content() { return *content_; }

 private:
  SoftCardEntrance* entrance_ = nullptr;
  Gtk::Widget* content_ = nullptr;
};

class CsatThanksCard : public SupportSoftCard {
 public:
  explicit CsatThanksCard(const AppL& texts);
  static constexpr const char* kKey = "csat-done";
};

struct KbLink {
  std::string text;
  std::string url;
  bool operator==(const KbLink&) const = default;
};

// A rounded chip of a link: a chevron when it opens a screen of the client, an arrow out of
// the box when it goes to the browser.
class KbLinkChip : public SupportChip {
 public:
  KbLinkChip(KbLink link, std::optional<std::string> inAppPath);
  // The chip of a link as the context decides it (inAppPathForLink).
  static KbLinkChip* create(const Gtk::Widget& context, KbLink link);
  const std::optional<std::string>& inAppPath() const { return path_; }

 private:
  KbLink link_;
  std::optional<std::string> path_;
};

}  // namespace qv
