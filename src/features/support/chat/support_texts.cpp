/*
 * Holds the support chat's fixed sentences in both languages and fills in the one that carries a
 * number.
 */
#include "features/support/chat/support_texts.h"

namespace qv {

// The header's extern declaration gives this const object external linkage; without it the
// definition would be private to this file. Designators must follow the field order of
// SupportTexts, and a field left out would compile as an empty text.
const Bilingual<SupportTexts> supportTexts{
    .en =
        {
            .assistantBusy = "The AI assistant is still answering your previous message — give it a few seconds",
            .callOperatorFailed = "Couldn't call an operator. Please try again.",
            .ratingFailed = "Couldn't send the rating",
            .ticketRatingFailed = "Couldn't send the rating. Please try again.",
            .attachLimit = "You can attach up to 5 files",
            .onlyImagesAndVideos = "Only images (JPG, PNG, GIF, WEBP) and videos (MP4, WEBM) are allowed",
            .fileLargerThan = "File is larger than {} MB",
            .couldNotAttach = "Couldn't attach the file",
            .noClipboardImage = "No image in the clipboard",
            .attachFileTitle = "Attach a file",
        },
    .ru =
        {
            .assistantBusy = "ИИ-помощник ещё отвечает на прошлое сообщение — подождите пару секунд",
            .callOperatorFailed = "Не удалось позвать оператора. Попробуйте ещё раз.",
            .ratingFailed = "Не удалось отправить оценку",
            .ticketRatingFailed = "Не удалось отправить оценку. Попробуйте ещё раз.",
            .attachLimit = "Можно приложить не больше 5 файлов",
            .onlyImagesAndVideos = "Можно прикреплять только изображения (JPG, PNG, GIF, WEBP) и видео (MP4, WEBM)",
            .fileLargerThan = "Файл больше {} МБ",
            .couldNotAttach = "Не удалось прикрепить файл",
            .noClipboardImage = "В буфере обмена нет изображения",
            .attachFileTitle = "Прикрепить файл",
        },
};

// Works on a copy, so the shared text keeps its placeholder. With 5, the English "{}" is found at
// index 20 and its two characters become "5".
std::string fileLargerThan(const AppL& texts, int mebibytes) {
  std::string text(supportTexts.pick(texts).fileLargerThan);
  const auto at = text.find("{}");
  // Both languages must contain "{}": if it is missing, `at` is npos and replace throws
  // std::out_of_range.
  return text.replace(at, 2, std::to_string(mebibytes));
}

}  // namespace qv
