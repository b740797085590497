/*
 * Holds the photo feature's wording in English and Russian, one complete set per language, from
 * which a screen picks its own. The fields are filled by name but must keep the order in which
 * AvatarPhotoTexts declares them, and one left out would compile as an empty text. The views point
 * at string literals, which live as long as the program, so they can be copied freely.
 */
#include "features/account/photo/avatar_photo_texts.h"

namespace qv {

// The UI tests compare several English texts word for word, so rewording one means changing them
// too.
const Bilingual<AvatarPhotoTexts> avatarPhotoTexts{
    .en =
        {
            .choosePhoto = "Choose a photo",
            .removePhoto = "Remove photo",
            .cropTitle = "Profile photo",
            .cropHint = "Move and zoom the photo so your face fits the circle.",
            .frameLabel = "Photo frame: drag to move, pinch to zoom",
            .zoom = "Zoom",
            .privacyNote = "You and support can see the photo. Its location and other metadata are not sent.",
            .save = "Save",
            .cancel = "Cancel",
            .couldNotOpen = "Couldn't open the file.",
            .photoUpdated = "Photo updated",
            .photoRemoved = "Photo removed",
            .removeQuestion = "Remove your profile photo? The letter will be shown instead.",
        },
    .ru =
        {
            .choosePhoto = "Выбрать фото",
            .removePhoto = "Удалить фото",
            .cropTitle = "Фото профиля",
            .cropHint = "Передвиньте и приблизьте фото, чтобы лицо было в круге.",
            .frameLabel = "Рамка фото: перетаскивайте, чтобы сдвинуть, сводите пальцы, чтобы приблизить",
            .zoom = "Масштаб",
            .privacyNote = "Фото видите вы и поддержка. Геометка и другие данные снимка не отправляются.",
            .save = "Сохранить",
            .cancel = "Отмена",
            .couldNotOpen = "Не удалось открыть файл.",
            .photoUpdated = "Фото обновлено",
            .photoRemoved = "Фото удалено",
            .removeQuestion = "Удалить фото профиля? Вместо него снова будет буква.",
        },
};

}  // namespace qv
