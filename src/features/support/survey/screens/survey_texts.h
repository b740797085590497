/*
 * Declares the table of fixed phrases, one set per language, and the helpers for texts that depend
 * on a star, a remaining length or a score.
 */
#pragma once
// The satisfaction survey's texts, English and Russian.

#include <array>
#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

// The views own nothing, so whatever text they are set to must outlive the struct. The order of
// the fields matters to the table, which names them in its initialisers.
struct SurveyTexts {
  std::string_view title;
  std::string_view question;
  std::string_view notLikely;
  std::string_view definitely;
  // Ordered from the lowest score to the highest, so the label for 3 is at index 2.
  std::array<std::string_view, 5> scoreLabels;
  std::string_view scoreNotSent;
  std::string_view retry;
  std::string_view rateDetails;
  std::string_view optional;
  std::string_view wentWrong;
  std::string_view improve;
  std::string_view likeMost;
  std::string_view commentHint;
  std::string_view send;
  std::string_view sendFailed;
  std::string_view thanksTitle;
  std::string_view promoterText;
  std::string_view supportText;
  std::string_view plainText;
  std::string_view inviteFriend;
  std::string_view messageSupport;
  std::string_view done;
  std::string_view closedTitle;
  std::string_view closedText;
  std::string_view notNow;
  std::string_view thanksForRating;
};

extern const Bilingual<SurveyTexts> surveyTexts;

// "Rating 3 of 5" / "Оценка 3 из 5".
std::string surveyStarLabel(const AppL& texts, int position);
// "100 left" / "Осталось 100".
std::string commentLeftText(const AppL& texts, std::size_t left);
// The follow-up title for a score 1-5.
std::string_view followUpTitle(const SurveyTexts& t, int score);

}  // namespace qv
