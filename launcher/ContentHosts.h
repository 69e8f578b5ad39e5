#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace GamePreUpdate {

// The content hosts of one launch, in the order the update-info answer gives them ("cdn", then
// each of "cdnlist"), as base addresses ending in "/". A transfer that fails for a reason of
// its host (the connection, a server error, a wrong body) is tried on the next host before it
// counts as a failure; a host that failed kFailuresInARow transfers in a row is skipped for
// the rest of the launch. Main thread.
class ContentHosts {
public:
    static constexpr int kFailuresInARow = 3;

    // The further content addresses of the last update-info answer ("cdnlist"), each ending in
    // "/" as Utility::sCDNPath does; a new "cdn" clears them. Process-wide, main thread.
    static inline std::vector<std::string> sFallbackCDNPaths;

    // The hosts now named: the content address and its fallbacks. What is known of a host that
    // stays named is kept.
    void Use(std::vector<std::string> bases);
    const std::vector<std::string>& bases() const { return m_bases; }
    // The host of a new transfer: the first that is not skipped; the first of all when every
    // one is (its failures then count at once).
    std::string First() const;
    // A transfer on `base` failed for a reason of the host: counted against it; then the next
    // host after it that is not skipped, if any.
    std::optional<std::string> NextAfterFailure(const std::string& base);
    void Succeeded(const std::string& base);
    bool Skipped(const std::string& base) const;
    // Some host besides `base` is not skipped: only then is leaving `base` out worth anything.
    bool AnotherServes(const std::string& base) const;

private:
    std::vector<std::string> m_bases;
    std::map<std::string, int> m_failuresInARow; // by base
};

} // namespace GamePreUpdate
