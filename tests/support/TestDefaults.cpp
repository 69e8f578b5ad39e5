// Settings every test program starts with, before any test runs. Linked into each test program
// as an object, so that nothing needs to refer to it.
#include "engine/code/CodeModules.h"

namespace {

// The watchdog of long Lua calls measures real time: on a loaded two-core machine or under a
// sanitizer an ordinary step can pass its one second, and a test that expects no error line
// would fail for the machine's sake. The watchdog's own tests set the limit they need.
const bool kLuaWatchdogOutOfTheWay = [] {
    EngineHost::Code::CodeModuleSettings settings = EngineHost::Code::CodeModuleSettings::Current();
    settings.slowCallSeconds = 60;
    EngineHost::Code::CodeModuleSettings::Set(settings);
    return true;
}();

} // namespace
