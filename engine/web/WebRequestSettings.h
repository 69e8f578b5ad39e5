#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace EngineHost {

// Process-wide settings of web requests. A request takes a copy when it is sent.
struct WebRequestSettings {
    // PEM file of the certificate authorities trusted for https://; empty: the system's store.
    std::string certificateAuthorityFile;
    // Longest wait for a connection to be made.
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer slower than `lowSpeedBytesPerSecond` for `lowSpeedTime` has stalled and fails.
    long lowSpeedBytesPerSecond = 1;
    std::chrono::seconds lowSpeedTime{30};
    // Longest body kept in memory; a longer answer fails rather than exhausting memory.
    std::size_t maximumBodyBytes = std::size_t{512} * 1024 * 1024;

    // Any thread.
    static WebRequestSettings Current();
    static void Set(WebRequestSettings settings);
};

} // namespace EngineHost
