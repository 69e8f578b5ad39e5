/*
 * Keeps two flag tables, each filled from text, that decide whether a call goes out to an
 * installed callback. The customised table is sized to its largest index and read by the sum of
 * module key and sub-index; the hook table has a fixed size and is read by hook key.
 * ProcessHotFixFunc consults the first before calling out, RunOwnBody the second. The tables and
 * callbacks are static, so they are shared even by the non-static methods. A call that reaches a
 * callback not yet installed throws.
 */
#include "hotfix/HotFixManager.h"

#include "engine/Log.h"
#include "engine/MainThread.h"
#include "hotfix/FunctionTableReader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace Tessera::GameAssets {
namespace {

// A piece of a table text as an error message shows it: long pieces are cut, since the text
// comes from downloaded code.
std::string Shown(std::string_view text)
{
    constexpr std::size_t kShown = 64;
    return text.size() <= kShown ? std::string(text) : fmt::format("{}...", text.substr(0, kShown));
}

// A 32-bit decimal integer with optional sign and surrounding white space. Throws
// std::invalid_argument for anything else and std::out_of_range past 32 bits.
std::int32_t ParseDecimal(std::string_view text, std::string_view what)
{
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    std::string_view digits = text;
    // Blank text makes the search return npos; the clamp to the size then leaves an empty view,
    // which the parse below rejects.
    digits.remove_prefix(std::min(digits.find_first_not_of(kSpace), digits.size()));
    // For "12 " the last digit is at 1, so 3 - 2 = 1 character goes. On an empty view npos + 1
    // wraps to 0 and nothing is removed.
    digits.remove_suffix(digits.size() - (digits.find_last_not_of(kSpace) + 1));
    // std::from_chars accepts a minus sign but no plus, so the plus is taken off by hand.
    const bool plus = digits.starts_with('+');
    if (plus)
        digits.remove_prefix(1);
    const auto invalid = [&] {
        return std::invalid_argument(fmt::format("{} \"{}\" is not a decimal integer", what, Shown(text)));
    };
    // Without this check "+-5" would pass as -5.
    if (plus && digits.starts_with('-'))
        throw invalid();
    std::int32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (error == std::errc::result_out_of_range)
        throw std::out_of_range(fmt::format("{} \"{}\" is outside the 32-bit range", what, Shown(text)));
    // Parsing stops at the first character that is no digit, so "12a" is caught by `stop` falling
    // short of `end`.
    if (error != std::errc() || stop != end)
        throw invalid();
    return value;
}

// Module key + sub-index with 32-bit wrap-around, as the table's index arithmetic is defined.
std::int32_t WrappingSum(std::int32_t base, std::int32_t sub)
{
    // Unsigned addition wraps where signed overflow would be undefined: 2147483647 + 1 gives
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(sub));
}

} // namespace

void HotFixManager::SetInvokeInjectHotFix(InvokeInjectHotFix func)
{
    AssertMainThread();
    sInvokeInjectHotFix = std::move(func);
}

void HotFixManager::SetCallHotFixFunc(CallHotFixFunc func)
{
    AssertMainThread();
    sCallHotFixFunc = std::move(func);
}

void HotFixManager::InitHotFixFuncNames(std::string_view tableStr)
{
    AssertMainThread();
    // Member order decides which bad name is reported and in which order flags are set.
    std::vector<std::int32_t> recorded;
    // Starting at 0 gives a table without functions one unset element, and keeps negative indices
    // out of the size.
    std::int32_t largest = 0;
    for (const FunctionTableModule& module : ReadFunctionTable(tableStr)) {
        if (!module.isObject)
            throw std::invalid_argument(
                fmt::format("hot-fix function table: module \"{}\" is not a JSON object", Shown(module.name)));
        // Skipped before its key is parsed, so an empty module may have a name that is not a
        // number.
        if (module.subNames.empty())
            continue;
        const std::int32_t base = ParseDecimal(module.name, "hot-fix module key");
        for (const std::string& subName : module.subNames) {
            // Module "1000" with sub-index "7" sets flag 1007. Different pairs with the same sum
            // share one flag.
            const std::int32_t index = WrappingSum(base, ParseDecimal(subName, "hot-fix sub-index"));
            recorded.push_back(index);
            largest = std::max(largest, index);
        }
    }
    // Checked once all names have parsed, so a malformed name anywhere is reported ahead of an
    // index that is too large.
    if (largest > kMaxCustomedIndex)
        throw std::out_of_range(
            fmt::format("hot-fix function index {} is larger than the table allows ({})", largest, kMaxCustomedIndex));

    // Allocated before anything is replaced: a failed allocation keeps the previous table whole.
    const std::size_t size = static_cast<std::size_t>(largest) + 1;
    sCustomedLuaFuncs = std::make_unique<bool[]>(size); // all false
    sCustomedLuaFuncsSize = size;
    for (const std::int32_t index : recorded) {
        // The new table is already in place: flags before a negative index stay set.
        if (index < 0)
            throw std::out_of_range(fmt::format("hot-fix function index {} is negative", index));
        sCustomedLuaFuncs[static_cast<std::size_t>(index)] = true;
    }
}

void HotFixManager::InitInjectHotFixFuncNames(std::string_view tableStr)
{
    AssertMainThread();
    // The old flags go before any key is read: if a key is refused, only the keys ahead of it are
    // set. "5,x,9" leaves just 5.
    sInjectHotFixFuncs.fill(false);
    std::size_t start = 0;
    // For "12,40" `start` runs 0, 3, 6 and the loop ends past size 5. A start equal to the size
    // yields one last empty piece.
    while (start <= tableStr.size()) {
        const auto comma = std::min(tableStr.find(',', start), tableStr.size());
        const std::string_view piece = tableStr.substr(start, comma - start);
        start = comma + 1;
        // Empty text and doubled or trailing commas are accepted; a piece of white space alone is
        // not empty and throws.
        if (piece.empty())
            continue;
        const std::int32_t key = ParseDecimal(piece, "hot-fix hook key");
        if (key >= sMaxNum) {
            EngineHost::Log::Error(fmt::format("{}injectHotFixFuncs 索引过大,超出了1024*1024", key));
            throw std::out_of_range(fmt::format("hot-fix hook key {} is outside 0..{}", key, sMaxNum - 1));
        }
        if (key < 0)
            throw std::out_of_range(fmt::format("hot-fix hook key {} is outside 0..{}", key, sMaxNum - 1));
        sInjectHotFixFuncs[static_cast<std::size_t>(key)] = true;
    }
}

bool HotFixManager::IsHotFix(std::int32_t mIdx, std::int32_t subIdx) const
{
    if (!sCustomedLuaFuncs)
        return false;
    const std::int32_t index = WrappingSum(mIdx, subIdx);
    // Index 0 is never reported, even when the table flags it. The bounds must be tested before
    // the element is read.
    return index >= 1 && static_cast<std::size_t>(index) < sCustomedLuaFuncsSize &&
        sCustomedLuaFuncs[static_cast<std::size_t>(index)];
}

void HotFixManager::ProcessHotFixFunc(std::int32_t mIdx, std::int32_t subIdx, const Common::Arguments& args)
{
    // An unflagged pair is ignored silently. The callback gets the two numbers separately, not
    // their sum.
    if (!IsHotFix(mIdx, subIdx))
        return;
    if (!sCallHotFixFunc)
        throw MissingHotFixCallbackError(
            fmt::format("hot-fix function {}+{} is flagged but no CallHotFixFunc is installed", mIdx, subIdx));
    sCallHotFixFunc(mIdx, subIdx, args);
}

bool HotFixManager::HasHotFix(std::int32_t hotfixKey)
{
    // The range test guards the array access, so any key may be asked about; key 0 always answers
    // false.
    return IsPlaying && hotfixKey >= 1 && hotfixKey < sMaxNum &&
        sInjectHotFixFuncs[static_cast<std::size_t>(hotfixKey)];
}

std::shared_ptr<HotFixResult> HotFixManager::InvokeHotFix(std::int32_t hotfixKey, const Common::Arguments& args)
{
    if (hotfixKey < 0 || hotfixKey >= sMaxNum)
        throw std::out_of_range(fmt::format("hot-fix hook key {} is outside 0..{}", hotfixKey, sMaxNum - 1));
    // Only a flagged key is held back while hot-fixing is off. An unflagged one goes on to the
    // callback, so callers who want the flag respected ask HasHotFix first.
    if (sInjectHotFixFuncs[static_cast<std::size_t>(hotfixKey)] && !IsPlaying)
        return nullptr;
    if (!sInvokeInjectHotFix)
        throw MissingHotFixCallbackError(
            fmt::format("hot-fix hook {} was invoked but no InvokeInjectHotFix is installed", hotfixKey));
    return sInvokeInjectHotFix(hotfixKey, args);
}

bool HotFixManager::RunOwnBody(std::int32_t hotfixKey, const Common::Arguments& args)
{
    // Past this point the key is in range, flagged and hot-fixing is on, so a null below can only
    // be the callback's own answer.
    if (!HasHotFix(hotfixKey))
        return true;
    const auto result = InvokeHotFix(hotfixKey, args);
    if (!result)
        throw MissingHotFixResultError(fmt::format("hot-fix hook {} answered with no result", hotfixKey));
    return result->type != HotFixResultType::returnOp;
}

// The view points into the current array, so it dangles once InitHotFixFuncNames installs another.
std::span<const bool> HotFixManager::CustomedLuaFuncs() { return {sCustomedLuaFuncs.get(), sCustomedLuaFuncsSize}; }

std::span<const bool> HotFixManager::InjectHotFixFuncs() { return sInjectHotFixFuncs; }

} // namespace Tessera::GameAssets
