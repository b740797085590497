/*
 * Collects the variables the scan needs into one plain struct, so that later steps work from the
 * same values.
 */
#include "features/routing/scan/scan_environment.h"

#include "platform/text/text.h"

namespace qv {

namespace {

std::optional<std::string> nonBlank(const files::EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value) return std::nullopt;
  // trimmed is a view into value, hence the copy on return.
  const auto trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

ScanEnvironment ScanEnvironment::read(const files::EnvLookup& env) {
  ScanEnvironment out;
  out.home = env("HOME").value_or("");
  out.dataHome = nonBlank(env, "XDG_DATA_HOME");
  out.dataDirs = nonBlank(env, "XDG_DATA_DIRS");
  out.configHome = nonBlank(env, "XDG_CONFIG_HOME");
  // The locale values stay as they are: set but empty remains distinct from unset.
  out.lcAll = env("LC_ALL");
  out.lcMessages = env("LC_MESSAGES");
  out.lang = env("LANG");
  out.path = env("PATH").value_or("");
  return out;
}

}  // namespace qv
