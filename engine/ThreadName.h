#pragma once

namespace EngineHost {

// Names the calling thread for debuggers, profilers and `top -H` (at most 15 characters are
// kept). Does nothing where the platform has no thread names.
void NameThisThread(const char* name);

} // namespace EngineHost
