/*
 * Wraps string functions that can run long inside a single C call, so that costly calls are
 * refused before they start. For patterns it parses the pattern into items, estimates from the
 * subject how many matcher steps backtracking could take, and raises a Lua error when the estimate
 * passes the configured limit. For repetition it works out the result's size in advance. Calls
 * that pass go on to the original function, held as the wrapper's first upvalue.
 */
#include "engine/code/LuaStringLimits.h"

#include "engine/code/CodeModules.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <vector>

namespace EngineHost::Code {
namespace {

using CharSet = std::bitset<256>;

// One consuming item of a pattern.
struct PatternItem {
    CharSet first; // the characters it can begin with
    char quantifier = 0; // '*', '+', '-', '?' or 0
    bool special = false; // %b or a back-reference: up to the whole subject, at one try
    // Whether it can match nothing, in which case the item after it may begin at the same place. A
    // back-reference counts, since its capture may be empty; %b does not, since it needs both its
    // delimiters.
    bool nullable = false;
};

// Tests every byte value against the class, giving a set that can be intersected with others. An
// upper-case class letter gives the complement: %d is the digits, %D the other bytes.
CharSet ClassSet(unsigned char letter)
{
    CharSet set;
    const int lower = std::tolower(letter);
    for (int c = 0; c < 256; ++c) {
        bool in = false;
        switch (lower) {
        case 'a':
            in = std::isalpha(c);
            break;
        case 'c':
            in = std::iscntrl(c);
            break;
        case 'd':
            in = std::isdigit(c);
            break;
        case 'g':
            in = std::isgraph(c);
            break;
        case 'l':
            in = std::islower(c);
            break;
        case 'p':
            in = std::ispunct(c);
            break;
        case 's':
            in = std::isspace(c);
            break;
        case 'u':
            in = std::isupper(c);
            break;
        case 'w':
            in = std::isalnum(c);
            break;
        case 'x':
            in = std::isxdigit(c);
            break;
        default:
            return CharSet().set(letter); // an escaped character stands for itself
        }
        set[static_cast<std::size_t>(c)] = in;
    }
    return std::isupper(letter) ? ~set : set;
}

// Reads one character class at `at` ('.', %x, [set] or a character); false when malformed.
bool ReadClass(std::string_view p, std::size_t& at, CharSet& set)
{
    // Goes through unsigned char because a plain char may be negative, which would make a wrong
    // set index.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    if (p[at] == '.') {
        set.set();
        ++at;
        return true;
    }
    if (p[at] == '%') {
        if (at + 1 >= p.size())
            return false;
        set = ClassSet(byte(at + 1));
        at += 2;
        return true;
    }
    if (p[at] != '[') {
        set = CharSet().set(byte(at));
        ++at;
        return true;
    }
    std::size_t i = at + 1;
    const bool complement = i < p.size() && p[i] == '^';
    if (complement)
        ++i;
    CharSet inside;
    // A ']' straight after '[' or '[^' is a member and does not close the set, so []] holds just
    // ']'.
    bool firstInSet = true;
    for (;;) {
        if (i >= p.size())
            return false;
        if (p[i] == ']' && !firstInSet)
            break;
        firstInSet = false;
        if (p[i] == '%') {
            if (i + 1 >= p.size())
                return false;
            inside |= ClassSet(byte(i + 1));
            i += 2;
        } else if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            // The int counter can pass 255, so a range ending at byte 255 still ends the loop. A
            // reversed range such as z-a adds nothing.
            for (int c = byte(i); c <= byte(i + 2); ++c)
                inside.set(static_cast<std::size_t>(c));
            i += 3;
        } else {
            inside.set(byte(i));
            ++i;
        }
    }
    set = complement ? ~inside : inside;
    at = i + 1;
    return true;
}

// Splits the pattern into the items that consume characters, in order. Parentheses are skipped,
// since captures do not change what is matched, and '$' is an anchor only as the last character;
// elsewhere it is read as an ordinary one.
bool ReadItems(std::string_view p, std::vector<PatternItem>& items)
{
    std::size_t at = 0;
    while (at < p.size()) {
        const char c = p[at];
        if (c == '(' || c == ')') {
            ++at;
            continue;
        }
        if (c == '$' && at + 1 == p.size())
            break;
        if (c == '%' && at + 1 < p.size() && p[at + 1] == 'b') {
            if (at + 3 >= p.size())
                return false;
            items.push_back({CharSet().set(static_cast<unsigned char>(p[at + 2])), 0, true, false});
            at += 4;
            continue;
        }
        if (c == '%' && at + 1 < p.size() && p[at + 1] == 'f') {
            at += 2;
            CharSet ignored;
            // A frontier consumes nothing, so its set is read only to move past it and adds no
            // item.
            if (at >= p.size() || p[at] != '[' || !ReadClass(p, at, ignored))
                return false;
            continue;
        }
        if (c == '%' && at + 1 < p.size() && std::isdigit(static_cast<unsigned char>(p[at + 1]))) {
            // The captured text is not known here, so it may begin with any character.
            items.push_back({CharSet().set(), 0, true, true});
            at += 2;
            continue;
        }
        PatternItem item;
        if (!ReadClass(p, at, item.first))
            return false;
        if (at < p.size() && (p[at] == '*' || p[at] == '+' || p[at] == '-' || p[at] == '?')) {
            item.quantifier = p[at];
            // Of the four quantifiers, only '+' demands at least one character.
            item.nullable = p[at] != '+';
            ++at;
        }
        items.push_back(item);
    }
    return true;
}

// For the set {a}, "aabaaa" gives 3: the run counts 1, 2, falls to 0 at 'b', then reaches 3. It
// bounds how far a repeated item can stretch anywhere in the subject.
std::uint64_t LongestRun(std::string_view subject, const CharSet& set)
{
    std::uint64_t longest = 0;
    std::uint64_t run = 0;
    for (const char c : subject) {
        run = set[static_cast<unsigned char>(c)] ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Any product above the ceiling comes back as ceiling + 1, so callers compare with the ceiling and
// need not fear overflow. With a ceiling of 100, 20 * 6 is caught by the division (101 / 20 is 5)
// and gives 101, while 20 * 5 gives 100.
std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b, std::uint64_t ceiling)
{
    if (a != 0 && b > (ceiling + 1) / a)
        return ceiling + 1;
    return std::min(a * b, ceiling + 1);
}

// Lua's own test for a pattern searched as plain text.
bool HasSpecials(std::string_view pattern) { return pattern.find_first_of("^$*+?.([%-") != std::string_view::npos; }

std::uint64_t PatternWorkLimit() { return CodeModuleSettings::Current().patternWorkLimit; }

// (s, pattern, ...) for find, match, gmatch and gsub: refuses before the matcher starts.
template <bool AnchorCounts, bool PlainFind>
int CheckedPatternFunction(lua_State* L)
{
    const bool strings = lua_type(L, 1) == LUA_TSTRING && lua_type(L, 2) == LUA_TSTRING;
    if (strings && !(PlainFind && (lua_toboolean(L, 4) || !HasSpecials(lua_tostring(L, 2))))) {
        std::size_t subjectLength = 0;
        std::size_t patternLength = 0;
        const char* subject = lua_tolstring(L, 1, &subjectLength);
        const char* pattern = lua_tolstring(L, 2, &patternLength);
        const std::uint64_t limit = PatternWorkLimit();
        if (PatternWorkBound({subject, subjectLength}, {pattern, patternLength}, AnchorCounts, limit) > limit)
            return luaL_error(L,
                "pattern refused: it could take more than %I matcher steps on a subject of %I bytes (the pattern work "
                "limit)",
                static_cast<lua_Integer>(limit), static_cast<lua_Integer>(subjectLength));
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// string.rep(s, n [, sep]) with the result capped.
int CheckedRep(lua_State* L)
{
    std::size_t length = 0;
    std::size_t separatorLength = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    (void)text;
    const lua_Integer count = luaL_checkinteger(L, 2);
    luaL_optlstring(L, 3, "", &separatorLength);
    // Answers the empty results directly, which also keeps `each` below from being zero.
    if (count <= 0 || length + separatorLength == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const std::uint64_t limit = CodeModuleSettings::Current().stringResultLimitBytes;
    const std::uint64_t each = length + separatorLength;
    // n copies take n * each - separatorLength bytes, as no separator follows the last. With a
    // limit of 10, a text of 2 and a separator of 1, 11 / 3 allows 3 copies (8 bytes) and refuses
    // 4 (11 bytes). Dividing avoids overflow for a huge count.
    if (static_cast<std::uint64_t>(count) > (limit + separatorLength) / each)
        return luaL_error(
            L, "string.rep: the result would pass %I bytes (the string limit)", static_cast<lua_Integer>(limit));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

void Wrap(lua_State* L, int stringTable, const char* name, lua_CFunction wrapper)
{
    lua_getfield(L, stringTable, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, stringTable, name);
}

} // namespace

// Estimates steps as start positions * product * sum. The product multiplies the lengths tried by
// items that compete with what follows them; the sum adds the work done along one such path. For
// "a*a*b" on "aaaa", the first a* competes with the second and gives a product of 5; the second
// cannot take 'b', so it adds 5 to the initial sum of 4. Five starts * 5 * 9 make 225.
std::uint64_t PatternWorkBound(
    std::string_view subject, std::string_view pattern, bool anchorCounts, std::uint64_t ceiling)
{
    const bool anchored = !pattern.empty() && pattern.front() == '^';
    if (anchored)
        pattern.remove_prefix(1);
    std::vector<PatternItem> items;
    if (!ReadItems(pattern, items))
        return 0;
    const std::uint64_t n = subject.size();
    // An anchored pattern is tried at one position, any other at each of the n characters and at
    // the end. For gmatch '^' is no anchor, so all positions count.
    const std::uint64_t starts = anchored && anchorCounts ? 1 : n + 1;
    // Reading the runs is work as well.
    std::uint64_t quantified = 0;
    for (const PatternItem& item : items)
        quantified += item.quantifier != 0;
    // LongestRun scans the whole subject for each quantified item. With a ceiling of 1000, 3 such
    // items on 400 bytes would read 1200, so the bound is passed before any scan.
    if (SaturatingMultiply(quantified, n, ceiling) > ceiling)
        return ceiling + 1;

    std::uint64_t product = 1;
    std::uint64_t sum = items.size() + 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PatternItem& item = items[i];
        if (item.special) {
            sum += n + 1;
            continue;
        }
        if (!item.quantifier)
            continue;
        // What may follow: the next items up to the first that cannot match empty.
        CharSet following;
        // A nullable item may be skipped, so the one behind it can meet the same character; in
        // "a*b?c" both 'b' and 'c' may follow the a*.
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            following |= items[j].first;
            if (!items[j].nullable)
                break;
        }
        const std::uint64_t run = LongestRun(subject, item.first);
        if ((item.first & following).none()) {
            sum += run + 1; // tried at one length only: whatever follows cannot take its characters
        } else {
            // '?' takes one character or none, hence 2 choices; the others can stop at any length
            // from 0 to the run.
            product = SaturatingMultiply(product, item.quantifier == '?' ? 2 : run + 1, ceiling);
        }
    }
    return SaturatingMultiply(starts, SaturatingMultiply(product, sum, ceiling), ceiling);
}

// Changes the string table in place. String methods look there too, so s:rep(n) reaches the
// wrapper as string.rep(s, n) does.
void InstallStringLimits(lua_State* L)
{
    lua_getglobal(L, LUA_STRLIBNAME);
    const int strings = lua_gettop(L);
    Wrap(L, strings, "rep", &CheckedRep);
    Wrap(L, strings, "find", &CheckedPatternFunction<true, true>);
    Wrap(L, strings, "match", &CheckedPatternFunction<true, false>);
    Wrap(L, strings, "gmatch", &CheckedPatternFunction<false, false>);
    Wrap(L, strings, "gsub", &CheckedPatternFunction<true, false>);
    lua_settop(L, strings - 1);
}

} // namespace EngineHost::Code
