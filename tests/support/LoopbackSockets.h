#pragma once

#include <cstddef>
#include <string_view>

namespace TestSupport {

// Plain TCP on 127.0.0.1 for the hand-written servers, relays and probes of tests and
// benchmarks. Every socket is close-on-exec.

// A socket listening on 127.0.0.1 at a free port, which goes to `port`. Throws
// std::runtime_error naming `purpose` when it cannot listen.
int ListenOnLoopback(int backlog, int& port, std::string_view purpose);
// A socket connected to 127.0.0.1:`port`, or -1 when nothing accepts there.
int ConnectToLoopback(int port);
// A loopback port where nothing listens: bound once to learn a free number, then closed.
int UnusedLoopbackPort();
// Sends all of `data`; false once the peer is gone (no SIGPIPE).
bool SendAll(int fd, const char* data, std::size_t size);
bool SendAll(int fd, std::string_view text);

} // namespace TestSupport
