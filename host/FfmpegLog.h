#pragma once

namespace PreUpdateHost {

// Sends FFmpeg's own diagnostics, which it would print on standard error, to the engine's log at
// the matching level (errors as errors, warnings as warnings, information as information;
// anything more verbose than FFmpeg's current level is dropped). Process-wide; idempotent.
void RouteFfmpegDiagnosticsToEngineLog();

} // namespace PreUpdateHost
