#pragma once
// A screen's own texts in every interface language, and the one place that picks among them.
//
//   // close_prompt_texts.h: the texts as fields, and the table
//   struct ClosePromptTexts {
//     std::string_view title, close;
//   };
//   extern const Bilingual<ClosePromptTexts> closePromptTexts;
//
//   // close_prompt_texts.cpp: each language's values, side by side
//   const Bilingual<ClosePromptTexts> closePromptTexts{
//       .en = {.title = "Close Quorvane?", .close = "Close"},
//       .ru = {.title = "Закрыть Quorvane?", .close = "Закрыть"},
//   };
//
//   // the screen: the language of its localization scope
//   const ClosePromptTexts& t = closePromptTexts.pick(appLOf(*this));
//   title.set_text(std::string(t.title));
//
//   // one text needs no struct
//   const Bilingual<std::string_view> settings{"Settings", "Настройки"};
//   chip.set_tooltip_text(std::string(settings.pick(appLOf(*this))));
//
// Tests name a language directly (`closePromptTexts.ru.title`). A third language is one more
// member here and in AppLanguage, and one more initialiser in each table.
//
// Kept light: it is included by every table and every screen that reads one.

namespace qv {

class AppL;

enum class AppLanguage { en, ru };

// The language of the table (defined with the tables, in app_l.cpp).
AppLanguage appLanguageOf(const AppL& l10n);

template <class T>
struct Bilingual {
  T en;
  T ru;

  const T& pick(AppLanguage language) const { return language == AppLanguage::ru ? ru : en; }
  const T& pick(const AppL& l10n) const { return pick(appLanguageOf(l10n)); }
  // The table of findAppLOf: English for a widget not placed under a scope yet.
  const T& pick(const AppL* l10n) const { return l10n ? pick(*l10n) : en; }
};

}  // namespace qv
