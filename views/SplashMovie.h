#pragma once

#include "common/Callback.h"
#include "engine/Math.h"
#include "engine/RectTransform.h"
#include "engine/Ref.h"
#include "engine/Task.h"
#include "engine/ui/RawImage.h"
#include "engine/video/AudioSource.h"
#include "engine/video/VideoPlayer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tessera::Component {

// The view that plays the splash movie: a raw image on a scene object that also carries the
// engine's video player and an audio source. It plays a movie from an address and calls back
// once the movie's length has passed since playback began, or whenever the player fails.
class SplashMovie : public EngineHost::RawImage {
public:
    // The state applied to the player once a movie is prepared.
    enum class MovieStatus : std::int32_t {
        play = 0,
        paused = 1,
        stop = 2,
    };
    using Action = Tessera::Common::Callback<>;
    using ErrorHandler = Tessera::Common::Callback<EngineHost::VideoPlayer&, const std::string&>;

    SplashMovie();

    // The object's own active flag, not its parents'.
    bool IsVisible() const;
    void SetVisible(bool value);

    // The anchored position of the view's layout rectangle.
    EngineHost::Vector2 position();
    void SetPosition(const EngineHost::Vector2& value);
    float x();
    void SetX(float value);
    float y();
    void SetY(float value);
    EngineHost::RectTransform& recttransform();

    // The alpha of the view's colour; writing keeps red, green and blue.
    virtual float alpha() const;
    virtual void SetAlpha(float value);

    // The player on the same object; throws MissingComponentError when there is none.
    EngineHost::VideoPlayer& videoPlayer();
    // The audio source on the same object, or null; this view leaves it as the scene set it.
    EngineHost::AudioSource* audioSource();

    // Registers `callback` once for player failures, first removing an equal registration.
    void AddPlayFailEvent(Action callback);
    // This view's own handler of the player's error event.
    void ErrorEventHandler(EngineHost::VideoPlayer& source, const std::string& message);
    // Registers `handler` on the player's error event, first removing an equal registration.
    void AddErrorCallback(ErrorHandler handler);

    // Prepares and plays the movie at `url`; calls `callback` once the movie's length has
    // passed since playback began, and on every player error. A movie that is not prepared
    // within the preparation time limit, or that does not say how long it is, is skipped: one
    // warning line and the callback. Start it on this component.
    EngineHost::Task PlayMovie(std::string url, std::function<void()> callback);
    // Seconds of engine time a movie may take to prepare (10 by default).
    void SetPrepareTimeLimit(float seconds) { m_prepareTimeLimit = seconds; }
    void PlayMovieUrl(std::string url, std::function<void()> callback);
    // Applies the movie status to the player once a movie has been prepared.
    void CheckMovieStatus();

protected:
    void Start() override;
    void OnDestroy() override;

private:
    struct ErrorRegistration {
        ErrorHandler handler;
        int id = 0; // on the player's error event
    };

    void RegisterErrorHandler(const ErrorHandler& handler);
    void UnregisterErrorHandler(const ErrorHandler& handler);

    EngineHost::RectTransform* m_recttransform = nullptr;
    std::vector<Action> m_playFailCallBack;
    EngineHost::Ref<EngineHost::VideoPlayer> m_videoPlayer;
    MovieStatus m_movieStatus = MovieStatus::play;
    EngineHost::Ref<EngineHost::AudioSource> m_audioSource;
    // Set at construction and read by nothing: a field of the view's stored layout.
    [[maybe_unused]] bool m_isDirty = false;
    bool m_loaded = false;
    float m_prepareTimeLimit = 10;
    // What this view registered on the player's error event that an equal handler replaces.
    std::vector<ErrorRegistration> m_errorRegistrations;
};

} // namespace Tessera::Component
