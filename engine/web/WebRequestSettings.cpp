/*
 * Passes whole settings objects to and from one process-wide holder, so a change replaces all
 * fields together.
 */
#include "engine/web/WebRequestSettings.h"

#include "engine/ProcessWide.h"

#include <utility>

namespace EngineHost {

WebRequestSettings WebRequestSettings::Current() { return ProcessWide<WebRequestSettings>::Get(); }

void WebRequestSettings::Set(WebRequestSettings settings) { ProcessWide<WebRequestSettings>::Set(std::move(settings)); }

} // namespace EngineHost
