/*
 * Plays a splash video from a URL and calls back when it is over or cannot be shown. PlayMovieUrl
 * starts PlayMovie as a task, which prepares the player, waits frame by frame until it is ready,
 * has CheckMovieStatus apply the wanted status and then waits for the movie's length. Player
 * errors also take a separate path: Start registers ErrorEventHandler, which passes them on to the
 * callbacks added through AddPlayFailEvent. The player, audio source and rect are looked up on
 * first use and cached.
 */
#include "views/SplashMovie.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "engine/SceneObject.h"

#include <algorithm>

namespace Tessera::Component {

using EngineHost::VideoPlayer;

SplashMovie::SplashMovie()
    : m_isDirty(true)
{
}

bool SplashMovie::IsVisible() const { return sceneObject().activeSelf(); }

void SplashMovie::SetVisible(bool value)
{
    EngineHost::SceneObject& object = sceneObject();
    // Skipped for a destroyed object and when the state already matches, so no needless activation
    // change is made.
    if (!object.IsDestroyed() && object.activeSelf() != value)
        object.SetActive(value);
}

EngineHost::RectTransform& SplashMovie::recttransform()
{
    if (!m_recttransform)
        m_recttransform = &sceneObject().rect();
    return *m_recttransform;
}

EngineHost::Vector2 SplashMovie::position() { return recttransform().anchoredPosition; }
void SplashMovie::SetPosition(const EngineHost::Vector2& value) { recttransform().anchoredPosition = value; }
float SplashMovie::x() { return position().x; }
float SplashMovie::y() { return position().y; }

void SplashMovie::SetX(float value)
{
    if (value != x())
        recttransform().anchoredPosition.x = value;
}

void SplashMovie::SetY(float value)
{
    if (value != y())
        recttransform().anchoredPosition.y = value;
}

float SplashMovie::alpha() const { return color().a; }

void SplashMovie::SetAlpha(float value)
{
    EngineHost::Color changed = color();
    if (changed.a == value)
        return;
    changed.a = value;
    SetColor(changed);
}

VideoPlayer& SplashMovie::videoPlayer()
{
    if (!m_videoPlayer)
        m_videoPlayer = sceneObject().RequireComponent<VideoPlayer>();
    return *m_videoPlayer;
}

EngineHost::AudioSource* SplashMovie::audioSource()
{
    // The audio source is optional: the result may be null, and a miss is looked up again at the
    // next call.
    if (!m_audioSource)
        m_audioSource = sceneObject().GetComponent<EngineHost::AudioSource>();
    return m_audioSource.get();
}

void SplashMovie::Start()
{
    RawImage::Start();
    videoPlayer().SetAutoplay(false);
    RegisterErrorHandler(ErrorHandler(this, &SplashMovie::ErrorEventHandler));
}

void SplashMovie::OnDestroy()
{
    RawImage::OnDestroy();
    // A newly built handler serves here because registrations are found by equality, not identity.
    UnregisterErrorHandler(ErrorHandler(this, &SplashMovie::ErrorEventHandler));
}

void SplashMovie::AddPlayFailEvent(Action callback)
{
    // Adding an equal callback again moves it to the end instead of having it called twice.
    std::erase(m_playFailCallBack, callback);
    m_playFailCallBack.push_back(std::move(callback));
}

void SplashMovie::ErrorEventHandler(VideoPlayer& source, const std::string& /*message*/)
{
    // Compares with the cached player without looking one up, so errors from another player are
    // ignored.
    if (&source != m_videoPlayer.get() || m_playFailCallBack.empty())
        return;
    // A copy: a callback may register further callbacks.
    const auto callbacks = m_playFailCallBack;
    for (const auto& callback : callbacks)
        callback();
}

void SplashMovie::AddErrorCallback(ErrorHandler handler) { RegisterErrorHandler(handler); }

void SplashMovie::RegisterErrorHandler(const ErrorHandler& handler)
{
    AssertMainThread();
    // Dropping an equal registration first keeps one handler from being called twice for the same
    // error. The id returned below is kept beside the handler because the player removes by id.
    UnregisterErrorHandler(handler);
    const int id = videoPlayer().AddErrorHandler(
        [handler](VideoPlayer& source, const std::string& message) { handler(source, message); });
    m_errorRegistrations.push_back({handler, id});
}

void SplashMovie::UnregisterErrorHandler(const ErrorHandler& handler)
{
    const auto found = std::ranges::find(m_errorRegistrations, handler, &ErrorRegistration::handler);
    if (found == m_errorRegistrations.end())
        return;
    // A player destroyed before this view has dropped its handlers already.
    if (m_videoPlayer)
        m_videoPlayer->RemoveErrorHandler(found->id);
    m_errorRegistrations.erase(found);
}

// `url` and `callback` are taken by value so that they live in the coroutine across its
// suspensions. The callback is reached through player errors as well as through the ways this task
// ends, so it must bear being called more than once.
EngineHost::Task SplashMovie::PlayMovie(std::string url, std::function<void()> callback)
{
    SetAlpha(1);
    VideoPlayer& player = videoPlayer();
    player.SetSourceKind(EngineHost::VideoSourceKind::Url);
    // Stays registered after this task ends: every later error of the player calls back too.
    player.AddErrorHandler([callback](VideoPlayer&, const std::string&) {
        if (callback)
            callback();
    });
    player.SetUrl(std::move(url));
    player.Prepare();
    player.SetAutoplay(false);

    // A player that neither prepares nor fails must not hold the splash for good.
    const float waitUntil = EngineHost::Time::time() + m_prepareTimeLimit;
    while (!videoPlayer().isPrepared()) {
        // With a limit of 5 s begun at time 12, the first frame later than 17 gives up.
        if (EngineHost::Time::time() > waitUntil) {
            EngineHost::Log::Warning("The splash movie " + videoPlayer().url() + " was not prepared within " +
                std::to_string(static_cast<int>(m_prepareTimeLimit)) + " s; it is skipped");
            if (callback)
                callback();
            co_return;
        }
        co_await EngineHost::NextFrame();
    }
    // Must be set first: CheckMovieStatus does nothing until the movie is loaded.
    m_loaded = true;
    CheckMovieStatus();

    // The end is taken from the length, counted from the start of playback. A movie that does
    // not say how long it is would never end: it is taken as over at once.
    const double length = videoPlayer().length();
    if (length <= 0) {
        EngineHost::Log::Warning(
            "The splash movie " + videoPlayer().url() + " does not say how long it is; it is skipped");
        if (callback)
            callback();
        co_return;
    }
    // Without a callback nobody waits for the end, so the task finishes right after the status is
    // applied.
    if (callback) {
        co_await EngineHost::WaitForSeconds(static_cast<float>(length));
        callback();
    }
}

void SplashMovie::PlayMovieUrl(std::string url, std::function<void()> callback)
{
    StartTask(PlayMovie(std::move(url), std::move(callback)));
}

void SplashMovie::CheckMovieStatus()
{
    if (!m_loaded)
        return;
    switch (m_movieStatus) {
    case MovieStatus::play:
        videoPlayer().Play();
        break;
    case MovieStatus::paused:
        videoPlayer().Pause();
        break;
    case MovieStatus::stop:
        videoPlayer().Stop();
        break;
    }
}

} // namespace Tessera::Component
