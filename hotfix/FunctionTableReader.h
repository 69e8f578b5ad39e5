#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tessera::GameAssets {

// One member of a customised-function table: a module key and the names of its functions.
struct FunctionTableModule {
    std::string name;
    bool isObject = false; // false when the member's value is anything but an object
    std::vector<std::string> subNames; // in document order, each name once
};

// The members of a customised-function table {"<module>":{"<sub>":…,…},…} in document order,
// the values inside the functions skipped unread. A repeated name keeps its first place and takes
// its last value, as an ordered JSON object would. The text comes from downloaded code and may be
// large: the cost grows linearly with it.
//
// Throws nlohmann::json::parse_error for text that is not JSON and std::invalid_argument when the
// top value is not an object.
std::vector<FunctionTableModule> ReadFunctionTable(std::string_view text);

} // namespace Tessera::GameAssets
