/*
 * Holds the rating card's wording in both languages and builds the label of a single star.
 */
#include "features/support/rating/rating_texts.h"

#include <fmt/format.h>

namespace qv {

// Levels run from worst to best, so rating r reads levels[r - 1]: 4 gives "Good". Each language
// needs all five, as a missing one would compile and show as an empty line.
const Bilingual<RatingCardTexts> ratingCardTexts{
    .en = {.title = "How was the help?",
           .subtitle = "Only the support team sees this rating — it helps us get better.",
           .levels = {"Didn't help at all", "Barely helped", "It was OK", "Good", "Excellent"},
           .hint = "Anything we could improve? (optional)",
           .skip = "Skip",
           .rate = "Rate",
           .close = "Close"},
    .ru = {.title = "Оцените чат с оператором",
           .subtitle = "Оценка видна только команде поддержки и помогает нам стать лучше.",
           .levels = {"Совсем не помогло", "Помогло слабо", "Нормально", "Хорошо", "Отлично"},
           .hint = "Что можно улучшить? (необязательно)",
           .skip = "Пропустить",
           .rate = "Оценить",
           .close = "Закрыть"},
};

// The position counts from 1 and is printed as given, without a range check.
std::string ratingStarLabel(const AppL& texts, int position) {
  return appLanguageOf(texts) == AppLanguage::ru ? fmt::format("Оценка {} из 5", position)
                                                 : fmt::format("Rate {} out of 5", position);
}

}  // namespace qv
