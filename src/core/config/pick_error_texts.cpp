#include "core/config/pick_error_texts.h"

#include "core/config/core_config_errors.h"

#include <fmt/format.h>

namespace qv {

std::string_view toString(UnusablePick kind) {
  switch (kind) {
    case UnusablePick::gone: return "gone";
    case UnusablePick::panelNotice: return "panelNotice";
    case UnusablePick::addressUnresolved: return "addressUnresolved";
  }
  return "gone";
}

std::string locationGoneText(TextLanguage language, std::string_view name) {
  if (language == TextLanguage::en) {
    return fmt::format("The selected location \"{}\" is no longer available in the subscription. Choose another one.", name);
  }
  return fmt::format("Выбранная локация \"{}\" больше не доступна в подписке. Выберите другую.", name);
}

std::string panelNoticePickText(TextLanguage language, std::string_view name) {
  if (language == TextLanguage::en) {
    return fmt::format("«{}» is a message from the subscription server, not a location. There is nothing to connect to.", name);
  }
  return fmt::format("«{}» — сообщение от сервера подписки, а не локация. Подключаться к нему не к чему.", name);
}

std::string unsupportedServerText(TextLanguage language, std::string_view name, std::string_view reason) {
  if (language == TextLanguage::en) return fmt::format("Server \"{}\" {}. Choose another location.", name, reason);
  return fmt::format("Сервер \"{}\" {}. Выберите другую локацию.", name, reason);
}

std::string missingEndpointReason(TextLanguage language) {
  if (language == TextLanguage::en) {
    return "came from the subscription without a usable address, port or password — xray-core cannot dial it";
  }
  return "пришёл из подписки без пригодного адреса, порта или пароля — ядро xray-core не может к нему подключиться";
}

std::string plainVlessToPublicReason(TextLanguage language) {
  if (language == TextLanguage::en) {
    return "connects without encryption (no TLS or Reality) to a public address — xray-core does not accept such a connection";
  }
  return "подключается без шифрования (нет TLS или Reality) к публичному адресу — такое подключение ядро xray-core не принимает";
}

std::string faultyParameterReason(TextLanguage language, std::string_view parameter) {
  if (language == TextLanguage::en) {
    return fmt::format("came from the subscription with an error in the parameter «{}» — xray-core does not accept such a server", parameter);
  }
  return fmt::format("пришёл из подписки с ошибкой в параметре «{}» — ядро xray-core такой сервер не принимает", parameter);
}

std::string unsupportedConnectionReason(TextLanguage language, std::string_view label) {
  if (language == TextLanguage::en) return fmt::format("uses the connection {}, which xray-core does not support", label);
  return fmt::format("использует подключение {}, которое ядро xray-core не поддерживает", label);
}

std::string unsupportedProtocolReason(TextLanguage language, std::string_view protocol) {
  if (language == TextLanguage::en) return fmt::format("uses the protocol \"{}\", which xray-core does not support", protocol);
  return fmt::format("использует протокол \"{}\", который ядро xray-core не поддерживает", protocol);
}

}  // namespace qv
