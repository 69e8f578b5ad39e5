/*
 * Keeps the picture bounds in one mutex-guarded slot, copied out and replaced whole.
 */
#include "engine/PictureDecoding.h"
#include "engine/ProcessWide.h"

namespace EngineHost {

PictureSettings PictureSettings::Current() { return ProcessWide<PictureSettings>::Get(); }

void PictureSettings::Set(PictureSettings settings) { ProcessWide<PictureSettings>::Set(settings); }

} // namespace EngineHost
