#pragma once
// The short type name of a failure ("FileError", "TimeoutError"), the form in which log lines
// name what went wrong without carrying its message (which may hold paths or values).

#include <exception>
#include <string>

namespace qv {

// The unqualified, demangled type of the exception; "unknown" when it is not a std::exception
// or nothing is held.
std::string errorTypeName(const std::exception_ptr& error);
std::string errorTypeName(const std::exception& error);

}  // namespace qv
