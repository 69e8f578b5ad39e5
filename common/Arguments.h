#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Tessera::Common {

// An opaque object carried in an argument list (a web request, a package, a byte array...).
using ObjectValue = std::shared_ptr<void>;

// One loosely typed value of an argument list.
class Argument {
public:
    using Value =
        std::variant<std::string, std::int32_t, std::int64_t, float, double, bool, std::exception_ptr, ObjectValue>;

    Argument(std::string text)
        : m_value(std::move(text))
    {
    }
    Argument(const char* text)
        : m_value(std::string(text))
    {
    }
    Argument(std::int32_t value)
        : m_value(value)
    {
    }
    Argument(std::int64_t value)
        : m_value(value)
    {
    }
    Argument(float value)
        : m_value(value)
    {
    }
    Argument(double value)
        : m_value(value)
    {
    }
    Argument(bool value)
        : m_value(value)
    {
    }
    Argument(std::exception_ptr error)
        : m_value(std::move(error))
    {
    }
    template <class T>
    Argument(std::shared_ptr<T> object)
        : m_value(ObjectValue(std::move(object)))
    {
    }

    const Value& value() const { return m_value; }
    template <class T>
    bool Is() const
    {
        return std::holds_alternative<T>(m_value);
    }
    template <class T>
    const T& As() const
    {
        return std::get<T>(m_value);
    }
    // The object, cast to what the sender put in; null when this is no object.
    template <class T>
    std::shared_ptr<T> Object() const
    {
        if (const auto* object = std::get_if<ObjectValue>(&m_value))
            return std::static_pointer_cast<T>(*object);
        return nullptr;
    }

    // The text form of the value: a text as it is, an integer in decimal, a float or double in
    // its shortest round-trip form, a bool as "True"/"False", an error as its full text form.
    std::string ToString() const;

private:
    Value m_value;
};

// The ordered argument list passed with a message, a thread message or a callback.
class Arguments {
public:
    Arguments() = default;
    Arguments(std::initializer_list<Argument> items)
        : m_items(items)
    {
    }

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const Argument& operator[](std::size_t index) const { return m_items.at(index); }
    void Add(Argument item) { m_items.push_back(std::move(item)); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<Argument> m_items;
};

} // namespace Tessera::Common
