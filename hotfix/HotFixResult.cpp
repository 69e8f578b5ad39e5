/*
 * Hands out one lazily created hook answer, so fields set on it persist between calls.
 */
#include "hotfix/HotFixResult.h"

namespace Tessera::GameAssets {

std::shared_ptr<HotFixResult> HotFixResult::getSharedResult()
{
    if (!sResult)
        sResult = std::make_shared<HotFixResult>();
    return sResult;
}

} // namespace Tessera::GameAssets
