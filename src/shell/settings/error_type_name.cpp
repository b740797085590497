/*
 * Reduces a caught exception to its bare type name. A held exception is rethrown to reach the
 * object, typeid gives its dynamic type, and the demangled name then loses its namespaces.
 */
#include "shell/settings/error_type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qv {

namespace {
std::string shortName(const char* mangled) {
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const auto template_at = name.find('<');
  // Searching back from the first '<' keeps namespaces inside template arguments out of it:
  // "a::Err<b::C>" becomes "Err<b::C>".
  const auto cut = name.rfind("::", template_at == std::string::npos ? std::string::npos : template_at);
  if (cut != std::string::npos) name = name.substr(cut + 2);
  return name;
}
}  // namespace

std::string errorTypeName(const std::exception& error) { return shortName(typeid(error).name()); }

std::string errorTypeName(const std::exception_ptr& error) {
  if (!error) return "unknown";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorTypeName(e);
  } catch (...) {
    return "unknown";
  }
}

}  // namespace qv
