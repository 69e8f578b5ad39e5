#pragma once

#include <exception>
#include <string>
#include <typeinfo>

namespace EngineHost {

// The one text form of an error used in log lines: the error's type name, ": ", its message.
std::string ErrorText(const std::exception& error);
// Same for an exception pointer (the text of a non-standard exception is "unknown exception").
std::string ErrorText(const std::exception_ptr& error);
// The demangled type name of the dynamic type of `error`.
std::string ErrorTypeName(const std::exception& error);
// The demangled name of a type.
std::string DemangledTypeName(const std::type_info& type);

} // namespace EngineHost
