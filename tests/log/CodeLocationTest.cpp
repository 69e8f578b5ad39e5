/*
 * Checks how a function signature, as the compiler prints it, is split into a scope and a bare
 * function name. A table covers the signature forms as plain text, and a probe then takes a real
 * location from the compiler, which also checks the line number.
 */
#include "log/CodeLocation.h"

#include <gtest/gtest.h>

using Tessera::GameAssets::DescribeFunction;
using Tessera::GameAssets::DescribeLocation;

namespace {

// The result leaves out return type, parameters, qualifiers and the "with" list. Template
// arguments stay on the class but go from the function, and a lambda counts as the function around
// it: "A::B::freefn()::<lambda()>::<lambda(int)>" gives "A::B" and "freefn".
struct Case {
    std::string_view signature;
    std::string_view className;
    std::string_view functionName;
};

// Signatures as GCC and Clang print them for EngineHost::CallerLocation::function_name().
constexpr Case kCases[] = {
    {"void Tessera::GameAssets::Loader::Load(const std::string&, int)", "Tessera::GameAssets::Loader", "Load"},
    {"void A::B::C<T>::f() const [with T = int]", "A::B::C<T>", "f"},
    {"static std::vector<U> A::B::C<T>::g(U, int (*)(int)) [with U = double; T = int]", "A::B::C<T>", "g"},
    {"A::B::C<int>::g<double>(double, int (*)(int))::<lambda()>", "A::B::C<int>", "g"},
    {"A::B::freefn()::<lambda()>::<lambda(int)>", "A::B", "freefn"},
    {"bool A::B::C<T>::operator<(const A::B::C<T>&) const [with T = int]", "A::B::C<T>", "operator<"},
    {"void A::B::C<T>::operator()() [with T = int]", "A::B::C<T>", "operator()"},
    {"A::B::C<T>::operator bool() const [with T = int]", "A::B::C<T>", "operator bool"},
    {"A::B::C<T>::C() [with T = int]", "A::B::C<T>", "C"},
    {"A::B::C<T>::~C() [with T = int]", "A::B::C<T>", "~C"},
    {"void A::B::{anonymous}::anon()", "A::B::{anonymous}", "anon"},
    {"void (anonymous namespace)::Helper::Run() noexcept", "(anonymous namespace)::Helper", "Run"},
    {"const char* Names::Of(Kind) &&", "Names", "Of"},
    {"unsigned int Counter::Next()", "Counter", "Next"},
    {"int main()", "", "main"},
    {"", "", ""},
};

TEST(CodeLocationTest, SplitsSignaturesIntoScopeAndName)
{
    for (const auto& c : kCases) {
        const auto location = DescribeFunction(c.signature);
        EXPECT_EQ(location.className, c.className) << "signature: " << c.signature;
        EXPECT_EQ(location.functionName, c.functionName) << "signature: " << c.signature;
    }
}

struct Probe {
    // A default argument is evaluated where the call stands, so the location names the caller of
    // Where, not Where itself.
    EngineHost::CallerLocation Where(EngineHost::CallerLocation where = EngineHost::CallerLocation::current())
    {
        return where;
    }
    // The constant below takes its own line number minus one, so the two lines must stay next to
    // each other.
    EngineHost::CallerLocation Here() { return Where(); }
    static constexpr unsigned kHereLine = __LINE__ - 1; // the line above's
};

TEST(CodeLocationTest, DescribesTheCompilersOwnLocations)
{
    const auto location = DescribeLocation(Probe{}.Here());
    EXPECT_EQ(location.className, "{anonymous}::Probe");
    EXPECT_EQ(location.functionName, "Here");
    EXPECT_EQ(location.line, Probe::kHereLine);
}

} // namespace
