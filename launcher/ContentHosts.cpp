/*
 * Chooses a host for each transfer from an ordered list, using a count of consecutive failures per
 * address. Failures raise the count, a success erases it, and both choosing methods pass over
 * hosts that reached the limit.
 */
#include "launcher/ContentHosts.h"

#include <algorithm>

namespace GamePreUpdate {

void ContentHosts::Use(std::vector<std::string> bases)
{
    // A host named twice is tried once.
    std::vector<std::string> distinct;
    for (std::string& base : bases)
        if (std::find(distinct.begin(), distinct.end(), base) == distinct.end())
            distinct.push_back(std::move(base));
    // The failure counts are left alone, so a host named again keeps its streak.
    m_bases = std::move(distinct);
}

std::string ContentHosts::First() const
{
    for (const std::string& base : m_bases)
        if (!Skipped(base))
            return base;
    return m_bases.empty() ? std::string() : m_bases.front();
}

std::optional<std::string> ContentHosts::NextAfterFailure(const std::string& base)
{
    ++m_failuresInARow[base];
    const auto at = std::find(m_bases.begin(), m_bases.end(), base);
    if (at == m_bases.end())
        return std::nullopt;
    // The search only moves forward and never wraps, so a transfer that follows these answers ends
    // after the last host.
    for (auto next = at + 1; next != m_bases.end(); ++next)
        if (!Skipped(*next))
            return *next;
    return std::nullopt;
}

void ContentHosts::Succeeded(const std::string& base) { m_failuresInARow.erase(base); }

bool ContentHosts::AnotherServes(const std::string& base) const
{
    return std::any_of(
        m_bases.begin(), m_bases.end(), [&](const std::string& other) { return other != base && !Skipped(other); });
}

bool ContentHosts::Skipped(const std::string& base) const
{
    const auto found = m_failuresInARow.find(base);
    // With a limit of 3, two failures still leave a host in use.
    return found != m_failuresInARow.end() && found->second >= kFailuresInARow;
}

} // namespace GamePreUpdate
