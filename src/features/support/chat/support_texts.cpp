#include "features/support/chat/support_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

namespace {

constexpr SupportTexts kEnglish{
    .assistantBusy = "The AI assistant is still answering your previous message — give it a few seconds",
    .callOperatorFailed = "Couldn't call an operator. Please try again.",
    .ratingFailed = "Couldn't send the rating",
    .attachLimit = "You can attach up to 5 files",
    .onlyImagesAndVideos = "Only images (JPG, PNG, GIF, WEBP) and videos (MP4, WEBM) are allowed",
    .fileLargerPrefix = "File is larger than ",
    .fileLargerSuffix = " MB",
    .couldNotAttach = "Couldn't attach the file",
    .noClipboardImage = "No image in the clipboard",
    .attachFileTitle = "Attach a file",
};

constexpr SupportTexts kRussian{
    .assistantBusy = "ИИ-помощник ещё отвечает на прошлое сообщение — подождите пару секунд",
    .callOperatorFailed = "Не удалось позвать оператора. Попробуйте ещё раз.",
    .ratingFailed = "Не удалось отправить оценку",
    .attachLimit = "Можно приложить не больше 5 файлов",
    .onlyImagesAndVideos = "Можно прикреплять только изображения (JPG, PNG, GIF, WEBP) и видео (MP4, WEBM)",
    .fileLargerPrefix = "Файл больше ",
    .fileLargerSuffix = " МБ",
    .couldNotAttach = "Не удалось прикрепить файл",
    .noClipboardImage = "В буфере обмена нет изображения",
    .attachFileTitle = "Прикрепить файл",
};

}  // namespace

const SupportTexts& supportTexts(const AppL& texts) { return texts.isRussian() ? kRussian : kEnglish; }

std::string fileLargerThan(const AppL& texts, int mebibytes) {
  const auto& t = supportTexts(texts);
  return std::string(t.fileLargerPrefix) + std::to_string(mebibytes) + std::string(t.fileLargerSuffix);
}

}  // namespace qv
