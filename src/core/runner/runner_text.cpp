/*
 * Turns a caught failure into words for the log, either its message or the last part of its type
 * name.
 */
#include "core/runner/runner_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qv {

std::string runnerFailureText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Not a std::exception: "unknown error".
  }
  return "unknown error";
}

std::string runnerFailureType(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates with malloc, so std::free must release the buffer; if it fails, the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

}  // namespace qv
