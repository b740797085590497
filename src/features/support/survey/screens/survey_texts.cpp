/*
 * Supplies the survey's wording in two ways: fixed phrases come from a constant table with one
 * block per language, and phrases with a number in them are formatted on request. The formatting
 * functions find the language from the app texts they are given, while the choice of the follow-up
 * title works on a block the caller has already picked. Nothing here changes after start-up, so
 * there is no order of calls to keep.
 */
#include "features/support/survey/screens/survey_texts.h"

#include <fmt/format.h>

namespace qv {

// The initialisers must follow the order in which the struct declares its fields, or the code does
// not compile. A field left out does compile and gives an empty text, so a new phrase has to be
// added to both languages. The views point at string literals, which last as long as the program.
// The score labels run from the lowest score to the highest: index 0 belongs to 1 and index 4 to
// 5.
const Bilingual<SurveyTexts> surveyTexts{
    .en =
        {
            .title = "How are we doing?",
            .question = "How likely are you to recommend Quorvane to a friend?",
            .notLikely = "Not likely",
            .definitely = "Definitely",
            .scoreLabels = {"Not likely", "Probably not", "Not sure", "Probably", "Definitely"},
            .scoreNotSent = "Your rating wasn't sent",
            .retry = "Retry",
            .rateDetails = "Rate the details",
            .optional = "optional",
            .wentWrong = "What went wrong?",
            .improve = "What should we improve?",
            .likeMost = "What do you like most?",
            .commentHint = "A few words, if you like",
            .send = "Send",
            .sendFailed = "Couldn't send your answer. Check your connection and try again.",
            .thanksTitle = "Thank you!",
            .promoterText = "Glad Quorvane works for you. Invite friends — you'll earn a bonus on every payment they make.",
            .supportText = "Sorry it's not all smooth. Message our support — we'll sort it out.",
            .plainText = "Your answer helps us make the service better.",
            .inviteFriend = "Invite a friend",
            .messageSupport = "Message support",
            .done = "Done",
            .closedTitle = "This survey is already closed",
            .closedText = "Looks like you've already answered — on the website, perhaps. Thank you!",
            .notNow = "Not now",
            .thanksForRating = "Thanks for rating us!",
        },
    .ru =
        {
            .title = "Как вам Quorvane?",
            .question = "Насколько вероятно, что вы порекомендуете Quorvane друзьям?",
            .notLikely = "Точно нет",
            .definitely = "Обязательно",
            .scoreLabels = {"Точно нет", "Скорее нет", "Сложно сказать", "Скорее да", "Обязательно"},
            .scoreNotSent = "Оценка не отправилась",
            .retry = "Повторить",
            .rateDetails = "Оцените по пунктам",
            .optional = "необязательно",
            .wentWrong = "Что пошло не так?",
            .improve = "Что нам стоит улучшить?",
            .likeMost = "Что вам нравится больше всего?",
            .commentHint = "Пара слов — по желанию",
            .send = "Отправить",
            .sendFailed = "Не удалось отправить ответ. Проверьте подключение и попробуйте ещё раз.",
            .thanksTitle = "Спасибо!",
            .promoterText = "Рады, что Quorvane вам помогает. Приглашайте друзей — с каждой их оплаты вам будет начисляться бонус.",
            .supportText = "Жаль, что не всё гладко. Напишите нам в поддержку — разберёмся и поможем.",
            .plainText = "Ваш ответ помогает нам делать сервис лучше.",
            .inviteFriend = "Пригласить друга",
            .messageSupport = "Написать в поддержку",
            .done = "Готово",
            .closedTitle = "Опрос уже завершён",
            .closedText = "Похоже, вы уже ответили — например, на сайте. Спасибо!",
            .notNow = "Не сейчас",
            .thanksForRating = "Спасибо за оценку!",
        },
};

// Russian has its own wording and any other language gets the English one. The position is printed
// as given, so callers count from 1.
std::string surveyStarLabel(const AppL& texts, int position) {
  return appLanguageOf(texts) == AppLanguage::ru ? fmt::format("Оценка {} из 5", position)
                                                 : fmt::format("Rating {} of 5", position);
}

// Both wordings fit any number without a plural form: 1 gives "1 left" and 20 gives "20 left".
std::string commentLeftText(const AppL& texts, std::size_t left) {
  return appLanguageOf(texts) == AppLanguage::ru ? fmt::format("Осталось {}", left) : fmt::format("{} left", left);
}

// Scores 1 and 2 ask what went wrong, 3 and 4 what to improve, and 5 what is liked. The range is
// not checked: 0 would fall in the first group and anything above 5 in the last.
std::string_view followUpTitle(const SurveyTexts& t, int score) {
  if (score <= 2) return t.wentWrong;
  if (score <= 4) return t.improve;
  return t.likeMost;
}

}  // namespace qv
