/*
 * Builds log text for errors; the pointer overload rethrows to reach the exception, then shares
 * the reference overload's format.
 */
#include "engine/ErrorText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace EngineHost {

std::string ErrorTypeName(const std::exception& error) { return DemangledTypeName(typeid(error)); }

std::string DemangledTypeName(const std::type_info& type)
{
    const char* mangled = type.name();
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    // A name that cannot be demangled is returned mangled.
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::string ErrorText(const std::exception& error) { return ErrorTypeName(error) + ": " + error.what(); }

std::string ErrorText(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined, so it gives empty text.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return ErrorText(e);
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace EngineHost
