#pragma once

#include "engine/Clock.h"
#include "engine/FrameWake.h"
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

class SceneBuild;

// The frame loop. One engine is the running one at a time (Engine::Current()); it is created
// on, and only used from, the main thread.
//
// A frame: engine time advances; a pending scene switch is applied; the frame-start callbacks
// run (web transfers and players publish what finished); new components of objects active in
// the hierarchy get their start step; every component of an object active in the hierarchy
// gets its per-frame step; stepped tasks resume; the end-of-frame tasks resume; objects marked
// for destruction are destroyed; the end-of-frame callbacks run (a renderer draws what is left).
//
// An exception that escapes a step, a callback, a task or a scene factory is written to the
// log at the exception level, with its text and where it came from, and the frame goes on.
class Engine {
public:
    // A manual clock when `clock` is null: time only moves with Step().
    explicit Engine(std::unique_ptr<Clock> clock = nullptr);
    // Runs Shutdown.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& Current();
    static bool HasCurrent();

    // A new object, last among the children of `parent` (a root when null).
    SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
    // Finds a live object by name.
    SceneObject* FindObject(const std::string& name) const;
    // Every live object, in creation order.
    std::vector<SceneObject*> Objects() const;
    // The live objects without a parent, in creation order (the top of the draw order).
    std::vector<SceneObject*> RootObjects() const;

    // Runs one frame `deltaSeconds` after the previous one (manual clock).
    void Step(double deltaSeconds);
    // Runs one frame at the clock's present time.
    void RunFrame();
    // Runs frames on the engine's clock, at most `framesPerSecond` a second, until `done()`
    // holds after a frame or Quit is called; a wake (frameWake()) starts the next frame at once.
    // Throws std::logic_error on a manual clock, which would never move.
    void Run(std::function<bool()> done, int framesPerSecond = 60);
    // What a worker wakes when the frames wait for what it has just ended; kept by the worker
    // as long as it likes (any thread may wake it, also after the engine is gone).
    const std::shared_ptr<FrameWake>& frameWake() const { return m_frameWake; }

    // Seconds since start, fixed within a frame. Kept as a double so that an hour of frames
    // does not drift; given out as a 32-bit float.
    float time() const { return static_cast<float>(m_time); }
    double preciseTime() const { return m_time; }
    float deltaTime() const { return m_deltaTime; }
    std::uint64_t frameCount() const { return m_frame; }
    // How long the last Step took on the engine's clock, from its start to the end of its
    // end-of-frame callbacks (0 on a manual clock). What a player waits for in that frame.
    double lastStepSeconds() const { return m_lastStepSeconds; }

    // Asks the loop to end and shuts the engine down: at the end of the current frame when
    // called inside one, at once otherwise.
    void Quit();
    bool quitRequested() const { return m_quitRequested; }

    // The one shutdown order, also run by ~Engine and safe to call twice: the destruction steps
    // of every object; then the quit notification (so what the destruction steps logged still
    // reaches the log file); then the worker stop handlers.
    void Shutdown();
    bool isShutDown() const { return m_shutDown; }

    TaskScheduler& tasks() { return m_tasks; }
    SceneManager& scenes() { return m_scenes; }

    // Callbacks run at the start of every frame, before any component's step.
    int AddFrameStartCallback(std::function<void()> callback);
    void RemoveFrameStartCallback(int id);
    // Callbacks run last in every frame, after the destruction of the objects marked for it.
    int AddEndOfFrameCallback(std::function<void()> callback);
    void RemoveEndOfFrameCallback(int id);

private:
    friend class SceneManager;
    friend class SceneObject;
    friend class SceneBuild;

    using Callbacks = std::map<int, std::function<void()>>;

    void StartAndUpdateComponents();
    void RunCallbacks(const Callbacks& callbacks, const char* listName);
    void DestroyPendingObjects();
    enum class MarkedObjects {
        Kept, // a scene switch: objects marked to outlive it stay
        Destroyed, // shutdown
    };
    void DestroyAllObjects(MarkedObjects marked);
    void EraseDestroyedObjects();
    // A component added while a scene build is open waits for the build to end.
    bool DefersCreationSteps() const { return m_openBuilds > 0; }
    void DeferCreationStep(std::shared_ptr<Component> component) { m_deferred.push_back(std::move(component)); }
    void RunDeferredCreationSteps();
    static void RunCreationStep(Component& component);

    std::unique_ptr<Clock> m_clock;
    std::shared_ptr<FrameWake> m_frameWake = std::make_shared<FrameWake>();
    double m_lastClock = 0;
    double m_time = 0;
    float m_deltaTime = 0;
    double m_lastStepSeconds = 0;
    std::uint64_t m_frame = 0;
    bool m_quitRequested = false;
    bool m_quitNotified = false;
    bool m_shutDown = false;
    bool m_inFrame = false;
    std::vector<std::shared_ptr<SceneObject>> m_objects;
    TaskScheduler m_tasks;
    SceneManager m_scenes;
    Callbacks m_frameStart;
    Callbacks m_endOfFrame;
    int m_nextCallbackId = 1;
    int m_openBuilds = 0;
    std::vector<std::shared_ptr<Component>> m_deferred; // creation steps waiting for the build's end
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
    // Process-wide: called once per engine, at its shutdown, after the destruction steps.
    // Returns an id.
    static int AddQuittingHandler(std::function<void()> handler);
    static void RemoveQuittingHandler(int id);
    // Process-wide: called at every engine's shutdown after the quit notification, newest
    // first, to stop and join the workers of services that outlive a scene. A handler must
    // leave its service able to start again (tests run several engines in one process).
    static int AddWorkerStopHandler(std::function<void()> handler);
    static void RemoveWorkerStopHandler(int id);
    // True while an engine runs (there is no editor mode here).
    static bool isPlaying();

private:
    friend class Engine;
    static void NotifyQuitting();
    static void StopWorkers();
};

} // namespace EngineHost
