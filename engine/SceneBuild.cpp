/*
 * Counts the open builds on the engine, so that only the outermost destructor runs the deferred
 * creation steps.
 */
#include "engine/SceneBuild.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"

namespace EngineHost {

SceneBuild::SceneBuild(Engine& engine)
    : m_engine(engine)
{
    AssertMainThread();
    ++m_engine.m_openBuilds;
}

SceneBuild::~SceneBuild()
{
    if (--m_engine.m_openBuilds == 0)
        m_engine.RunDeferredCreationSteps();
}

} // namespace EngineHost
