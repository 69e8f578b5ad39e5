#include "hotfix/FunctionTableReader.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace Tessera::GameAssets {
namespace {

// Reads the parser's events; only the top two object levels are kept, deeper values are
// counted through and dropped.
class TableEvents {
public:
    using json = nlohmann::json;

    bool null() { return Value(); }
    bool boolean(bool) { return Value(); }
    bool number_integer(json::number_integer_t) { return Value(); }
    bool number_unsigned(json::number_unsigned_t) { return Value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return Value(); }
    bool string(json::string_t&) { return Value(); }
    bool binary(json::binary_t&) { return Value(); }

    bool start_object(std::size_t)
    {
        if (m_depth == 0)
            m_rootIsObject = true;
        else if (m_depth == 1 && m_rootIsObject)
            Current().isObject = true;
        ++m_depth;
        return true;
    }
    bool end_object() { return End(); }
    bool start_array(std::size_t)
    {
        ++m_depth;
        return true;
    }
    bool end_array() { return End(); }

    bool key(json::string_t& name)
    {
        // Below a root that is not an object nothing is a module: the table is refused at the end.
        if (!m_rootIsObject)
            return true;
        if (m_depth == 1)
            OpenModule(std::move(name));
        else if (m_depth == 2 && m_currentSubs.insert(name).second)
            Current().subNames.push_back(std::move(name));
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

    bool rootIsObject() const { return m_rootIsObject; }
    std::vector<FunctionTableModule> TakeModules() { return std::move(m_modules); }

private:
    bool Value() { return true; }
    bool End()
    {
        --m_depth;
        return true;
    }
    FunctionTableModule& Current() { return m_modules[m_current]; }

    // A repeated module name keeps its place; its new value replaces the earlier one.
    void OpenModule(std::string name)
    {
        const auto [where, added] = m_moduleIndex.try_emplace(name, m_modules.size());
        m_current = where->second;
        if (added)
            m_modules.push_back({.name = std::move(name), .isObject = false, .subNames = {}});
        else
            Current() = FunctionTableModule{.name = std::move(name), .isObject = false, .subNames = {}};
        m_currentSubs.clear();
    }

    std::size_t m_depth = 0;
    bool m_rootIsObject = false;
    std::vector<FunctionTableModule> m_modules;
    std::unordered_map<std::string, std::size_t> m_moduleIndex;
    std::size_t m_current = 0;
    std::unordered_set<std::string> m_currentSubs; // the names of the module being read
};

} // namespace

std::vector<FunctionTableModule> ReadFunctionTable(std::string_view text)
{
    TableEvents events;
    nlohmann::json::sax_parse(text, &events);
    if (!events.rootIsObject())
        throw std::invalid_argument("hot-fix function table is not a JSON object");
    return events.TakeModules();
}

} // namespace Tessera::GameAssets
