#pragma once

#include "engine/Clock.h"
#include "engine/SceneManager.h"
#include "engine/SceneObject.h"
#include "engine/TaskScheduler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace EngineHost {

// The frame loop. One engine is the running one at a time (Engine::Current()); it is created
// on, and only used from, the main thread.
//
// A frame: engine time advances; a pending scene switch is applied; the frame-start callbacks
// run (web transfers and players publish what finished); new components get their start step;
// every component of an active object gets its per-frame step; stepped tasks resume; the
// end-of-frame tasks resume; objects marked for destruction are destroyed.
class Engine {
public:
    // A manual clock when `clock` is null: time only moves with Step().
    explicit Engine(std::unique_ptr<Clock> clock = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& Current();
    static bool HasCurrent();

    SceneObject& CreateObject(std::string name);
    // Finds a live object by name.
    SceneObject* FindObject(const std::string& name) const;
    std::vector<SceneObject*> Objects() const;

    // Runs one frame `deltaSeconds` after the previous one (manual clock).
    void Step(float deltaSeconds);
    // Runs one frame at the clock's present time.
    void RunFrame();
    // Runs frames until Quit, at most `framesPerSecond` a second, on the engine's clock.
    void Run(int framesPerSecond = 60);

    // Seconds since start as a 32-bit float, fixed within a frame.
    float time() const { return m_time; }
    float deltaTime() const { return m_deltaTime; }
    std::uint64_t frameCount() const { return m_frame; }

    // Ends the loop; fires the quit notification once.
    void Quit();
    bool quitRequested() const { return m_quitRequested; }

    TaskScheduler& tasks() { return m_tasks; }
    SceneManager& scenes() { return m_scenes; }

    // Callbacks run at the start of every frame, before any component's step.
    int AddFrameStartCallback(std::function<void()> callback);
    void RemoveFrameStartCallback(int id);

private:
    friend class SceneManager;
    void DestroyPendingObjects();
    void DestroyAllObjects(bool keepMarked);

    std::unique_ptr<Clock> m_clock;
    double m_lastClock = 0;
    float m_time = 0;
    float m_deltaTime = 0;
    std::uint64_t m_frame = 0;
    bool m_quitRequested = false;
    bool m_quitNotified = false;
    std::vector<std::shared_ptr<SceneObject>> m_objects;
    TaskScheduler m_tasks;
    SceneManager m_scenes;
    std::map<int, std::function<void()>> m_frameStart;
    int m_nextCallbackId = 1;
};

// Engine time of the running engine.
class Time {
public:
    static float time();
    static float deltaTime();
    static std::uint64_t frameCount();
};

// The application: quitting and its notification.
class Application {
public:
    // Asks the running engine to quit.
    static void Quit();
    // Process-wide: called once when an engine quits or shuts down. Returns an id.
    static int AddQuittingHandler(std::function<void()> handler);
    static void RemoveQuittingHandler(int id);
    // True while an engine runs (there is no editor mode here).
    static bool isPlaying();

private:
    friend class Engine;
    static void NotifyQuitting();
};

} // namespace EngineHost
