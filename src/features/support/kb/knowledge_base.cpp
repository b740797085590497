/*
 * Loads the knowledge base and turns its records into values the sheet can show. The two notifiers
 * wait for the support service and then fetch either the section list or one page, chosen by a key
 * built from the last step of the user's path. The free functions choose a section's language,
 * filter link buttons and map icon names; they depend on their arguments alone, apart from a
 * constant icon table.
 */
#include "features/support/kb/knowledge_base.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "features/support/service/support_service.h"

namespace qv {

const state::AsyncNotifierProvider<KbCategoriesNotifier> kbCategoriesProvider =
    state::asyncNotifierProvider<KbCategoriesNotifier>().autoDispose();

const state::Family<state::AsyncNotifierProvider<KbNavNotifier>, KbNavKey> kbNavProvider =
    state::asyncNotifierFamily<KbNavNotifier, KbNavKey>().autoDispose();

// The service itself arrives asynchronously, so this waits twice: for the service, then for its
// fetch. An exception from either wait leaves through the returned future.
async::Future<std::vector<SupportCategory>> KbCategoriesNotifier::build() {
  auto serviceFuture = ref().watch(supportServiceProvider.future());
  auto service = co_await serviceFuture;
  auto fetching = service->fetchKbCategories();
  co_return co_await fetching;
}

async::Future<KbNavResponse> KbNavNotifier::build() {
  auto serviceFuture = ref().watch(supportServiceProvider.future());
  auto service = co_await serviceFuture;
  auto fetching = service->fetchKbNav(key_);
  co_return co_await fetching;
}

std::string kbLanguageCode(AppLanguage language) { return language == AppLanguage::ru ? "ru" : "en"; }

// The result refers into the section, so it is valid only as long as the section is. The match is
// exact: "EN" would give the Russian name.
const std::string& kbSectionName(const SupportCategory& section, std::string_view lang) {
  return lang == "en" ? section.nameEn : section.nameRu;
}

const std::optional<std::string>& kbSectionDescription(const SupportCategory& section, std::string_view lang) {
  return lang == "en" ? section.descriptionEn : section.descriptionRu;
}

// Sets one of the two targets and leaves the other at its default. A section with id 7 gives
// categoryId 7, a node "a1" gives node "a1". The std::get can't throw, as a step that is no node
// holds a section.
KbNavKey kbNavKeyFor(const KbEntry& entry, std::string lang) {
  KbNavKey key;
  key.lang = std::move(lang);
  if (const auto* node = entry.asNode()) {
    key.node = node->id;
  } else {
    key.categoryId = std::get<KbEntry::Section>(entry.step).id;
  }
  return key;
}

namespace {

std::optional<KbLink> linkOf(const nlohmann::json& button) {
  if (!button.is_object()) return std::nullopt;
  const auto type = button.find("type");
  const auto text = button.find("text");
  const auto url = button.find("url");
  if (type == button.end() || !type->is_string() || type->get<std::string>() != "url") return std::nullopt;
  if (text == button.end() || !text->is_string() || url == button.end() || !url->is_string()) return std::nullopt;
  const auto& address = url->get_ref<const std::string&>();
  constexpr std::string_view kScheme = "https://";
  if (address.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(address[i])) != kScheme[i]) return std::nullopt;
  return KbLink{text->get<std::string>(), address};
}

}  // namespace

// Takes both shapes, a list of rows and a flat list, and keeps their order: [[a, b], c] gives a,
// b, c. Only one level is opened; an array inside a row is dropped by linkOf because it is no
// object.
std::vector<KbLink> parseKbLinks(const std::vector<nlohmann::json>& rawButtons) {
  std::vector<KbLink> links;
  const auto take = [&](const nlohmann::json& button) {
    if (auto link = linkOf(button)) links.push_back(std::move(*link));
  };
  for (const auto& row : rawButtons) {
    if (row.is_array()) {
      for (const auto& button : row) take(button);
    } else {
      take(row);
    }
  }
  return links;
}

std::string kbIconFor(const std::optional<std::string>& name) {
  // Lookup is case-sensitive, which is why some names appear in two spellings. "Zap" is listed and
  // gives "bolt", but "Book" is not and gets the default.
  static const std::map<std::string, std::string, std::less<>> icons = {
      {"book", "menu_book"},
      {"rocket", "rocket_launch"},
      {"wifi", "wifi"},
      {"smartphone", "smartphone"},
      {"tv", "tv"},
      {"router", "router"},
      {"gift", "card_giftcard"},
      {"users", "group"},
      {"wrench", "build"},
      {"star", "star_outline"},
      {"info", "info"},
      {"zap", "bolt"},
      {"Zap", "bolt"},
      {"RefreshCw", "bolt"},
      {"lock", "lock"},
      {"KeyRound", "lock"},
      {"RotateCcwKey", "lock"},
      {"Lock", "lock"},
      {"card", "credit_card"},
      {"Wallet", "credit_card"},
      {"CreditCard", "credit_card"},
      {"message", "chat_bubble_outline"},
      {"MessageCircle", "chat_bubble_outline"},
      {"globe", "public"},
      {"Globe", "public"},
      {"settings", "settings"},
      {"Settings", "settings"},
      {"shield", "shield"},
      {"Shield", "shield"},
      {"User", "person_outline"},
      {"mail", "mail_outline"},
      {"Mail", "mail_outline"},
      {"Phone", "phone"},
      {"FileText", "description"},
      {"Download", "download"},
      {"Upload", "upload"},
      {"AlertCircle", "error_outline"},
      {"help", "help_outline"},
      {"LifeBuoy", "help_outline"},
      {"HelpCircle", "help_outline"},
  };
  if (!name) return "menu_book";
  const auto it = icons.find(*name);
  return it == icons.end() ? "menu_book" : it->second;
}

}  // namespace qv
