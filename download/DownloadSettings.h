#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace GamePreUpdate {

// How the download worker's HTTP client behaves. The defaults suit a phone on a slow network;
// tests shorten the limits.
struct DownloadSettings {
    // Longest wait for a connection (TCP and TLS handshake) before the transfer fails.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
    // A transfer slower than lowSpeedBytesPerSecond for lowSpeedTime fails, so a server that
    // stops sending cannot hold the queue for good.
    long lowSpeedBytesPerSecond = 1;
    std::chrono::seconds lowSpeedTime = std::chrono::seconds(30);
    // Trusted CA certificates for https: a PEM bundle and/or a hashed folder. Both empty means
    // the system store.
    std::string caCertificateFile;
    std::string caCertificateFolder;
    // The reports of one file that arrive within one frame reach its progress callback as one
    // (bytes so far of the last, bytes before the first, the size and percentage of the last),
    // so many small reads cost the main thread one call per file and frame.
    bool mergeProgressWithinFrame = true;
    // The completions a frame has taken are called back until this much time has gone by; the
    // rest wait for the next frames, so that a burst of thousands of small files that finished
    // together never holds one frame. At least one is dispatched per frame.
    std::chrono::microseconds completionTimePerFrame{1000};
    // The folder of bodies in progress, kept when a transfer fails part way so that the next
    // request for the same save path asks only for the rest. None: ".partial-downloads" in the
    // cache root once the device names its writable folder; empty: no resume (a body is written
    // beside its save path).
    std::optional<std::string> resumeFolder;
    // Threads that write bodies and put them in place beside the network thread; at least 1. A
    // body of up to 512 KiB is held in memory until it is complete, a larger one is written in
    // pieces of that size while the next fills. Creating a file costs about as much as fetching
    // a small one over a fast link, and writing about as much as receiving, so the network
    // thread doing either would hold the network back.
    int fileThreads = 3;
    // Complete bodies that may wait for the file threads at once. Such a body no longer holds a
    // place among the transfers, so the next request starts while it is put in place; beyond
    // this many the next waits, which bounds their memory (a body's write buffers: up to three of
    // 512 KiB for a large one, its own size for a small one).
    int bodiesAwaitingFileWork = 16;
    // Runs on a file thread before a complete body's file work, with its save path; empty:
    // nothing. (A test holds bodies there.)
    std::function<void(const std::string& savePath)> beforeFileWork;
};

} // namespace GamePreUpdate
