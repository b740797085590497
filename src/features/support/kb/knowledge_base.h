#pragma once
// The knowledge base's data side: the providers of its sections and pages, the user's path
// through the tree, the key of a page's request, the link buttons of a content and the icon of
// a section or node.
//
//   auto key = kbNavKeyFor(path.back(), "en");            // the page of the last step
//   auto page = container.listen(kbNavProvider(key), [](const auto& value) { ... });
//
// Both providers go as soon as no page watches them: going back to a page or opening the sheet
// again loads it anew.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/support/views/assistant_panel.h"
#include "platform/state/state.h"
#include "service/models/support/knowledge_base_records.h"
#include "shell/l10n/bilingual.h"

namespace qv {

using KbNavKey = KbNavQuery;

class KbCategoriesNotifier : public state::AsyncNotifier<std::vector<SupportCategory>> {
 public:
  async::Future<std::vector<SupportCategory>> build() override;
};
extern const state::AsyncNotifierProvider<KbCategoriesNotifier> kbCategoriesProvider;

class KbNavNotifier : public state::AsyncNotifier<KbNavResponse> {
 public:
  explicit KbNavNotifier(KbNavKey key) : key_(std::move(key)) {}
  async::Future<KbNavResponse> build() override;

 private:
  KbNavKey key_;
};
extern const state::Family<state::AsyncNotifierProvider<KbNavNotifier>, KbNavKey> kbNavProvider;

// One step of the path: a section (its id) or a node (its id), with the title shown for it.
struct KbEntry {
  struct Section {
    std::int64_t id = 0;
    bool operator==(const Section&) const = default;
  };
  struct Node {
    std::string id;
    bool operator==(const Node&) const = default;
  };
  std::variant<Section, Node> step;
  std::string title;

  static KbEntry section(std::int64_t id, std::string title) { return {Section{id}, std::move(title)}; }
  static KbEntry node(std::string id, std::string title) { return {Node{std::move(id)}, std::move(title)}; }
  const Node* asNode() const { return std::get_if<Node>(&step); }
  bool operator==(const KbEntry&) const = default;
};

// The request "lang" of the interface's language: "en" or "ru".
std::string kbLanguageCode(AppLanguage language);
// A section's name and description in the request's language: English for "en", else Russian.
const std::string& kbSectionName(const SupportCategory& section, std::string_view lang);
const std::optional<std::string>& kbSectionDescription(const SupportCategory& section, std::string_view lang);
// The request of the page that a step opens.
KbNavKey kbNavKeyFor(const KbEntry& entry, std::string lang);

// The https link buttons of a content's "buttons": rows flattened, anything else dropped.
std::vector<KbLink> parseKbLinks(const std::vector<nlohmann::json>& rawButtons);
// The material icon of a section's or node's icon name (an open book for any other).
std::string kbIconFor(const std::optional<std::string>& name);

}  // namespace qv
