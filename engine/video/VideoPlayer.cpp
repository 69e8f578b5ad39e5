#include "engine/video/VideoPlayer.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "engine/ui/RawImage.h"
#include "engine/video/AudioSource.h"

#include <atomic>

namespace EngineHost {
namespace {

std::atomic<bool> sFrameDecoding{false};
std::shared_ptr<SoundOutput> sSoundOutput; // main thread

} // namespace

void VideoPlayer::SetFrameDecoding(bool decode) { sFrameDecoding = decode; }

void VideoPlayer::SetSoundOutput(std::shared_ptr<SoundOutput> output)
{
    AssertMainThread();
    sSoundOutput = std::move(output);
}

bool VideoPlayer::frameDecoding() { return sFrameDecoding; }

void VideoPlayer::Awake()
{
    m_frameStartId = sceneObject().engine().AddFrameStartCallback([this] { OnFrameStart(); });
}

void VideoPlayer::Start()
{
    if (m_autoplay && m_sourceKind == VideoSourceKind::Url && !m_url.empty())
        Play();
}

void VideoPlayer::OnDestroy()
{
    sceneObject().engine().RemoveFrameStartCallback(m_frameStartId);
    m_errorHandlers.clear();
    Forget();
}

void VideoPlayer::SetSourceKind(VideoSourceKind kind)
{
    AssertMainThread();
    if (kind == m_sourceKind)
        return;
    m_sourceKind = kind;
    Forget();
}

void VideoPlayer::SetUrl(std::string url)
{
    AssertMainThread();
    if (url == m_url)
        return;
    m_url = std::move(url);
    Forget();
}

void VideoPlayer::Forget()
{
    m_preparation.reset();
    m_movie.reset();
    m_playWhenPrepared = false;
    m_playing = false;
    m_time = 0;
    m_decoder.reset();
    m_decodeFailed = false;
}

void VideoPlayer::Prepare()
{
    AssertMainThread();
    if (m_movie || m_preparation)
        return;
    // Reading the headers of a local file is quick, so it runs here; only its outcome waits
    // for the next frame, as it would for a player that prepares in the background.
    m_preparation = PrepareNow();
}

VideoPlayer::Preparation VideoPlayer::PrepareNow() const
{
    Preparation preparation;
    if (m_sourceKind != VideoSourceKind::Url) {
        preparation.error = "The video player has no movie clip to prepare; set its source kind to URL";
        return preparation;
    }
    try {
        preparation.movie = ProbeMovie(MoviePathOfUrl(m_url));
    } catch (const MovieProbeError& error) {
        preparation.error = error.what();
    }
    return preparation;
}

void VideoPlayer::Play()
{
    AssertMainThread();
    if (m_movie) {
        m_playing = true;
        return;
    }
    m_playWhenPrepared = true;
    Prepare();
}

void VideoPlayer::Pause()
{
    AssertMainThread();
    m_playing = false;
    m_playWhenPrepared = false;
}

void VideoPlayer::Stop()
{
    AssertMainThread();
    m_playing = false;
    m_playWhenPrepared = false;
    m_time = 0;
    m_decoder.reset(); // the next play decodes from the start
    m_decodeFailed = false;
}

int VideoPlayer::AddErrorHandler(ErrorHandler handler)
{
    AssertMainThread();
    const int id = m_nextHandlerId++;
    m_errorHandlers.emplace(id, std::move(handler));
    return id;
}

void VideoPlayer::RemoveErrorHandler(int id)
{
    AssertMainThread();
    m_errorHandlers.erase(id);
}

void VideoPlayer::OnFrameStart()
{
    // Playback that was already running moves on by the frame's duration first, so a movie
    // published as playing in this frame starts counting from this frame's time.
    if (m_playing && m_movie) {
        m_time += sceneObject().engine().deltaTime();
        if (m_movie->lengthSeconds > 0 && m_time >= m_movie->lengthSeconds) {
            m_time = m_movie->lengthSeconds;
            m_playing = false;
        }
    }
    ShowDueFrame();
    if (!m_preparation)
        return;
    Preparation preparation = std::move(*m_preparation);
    m_preparation.reset();
    if (!preparation.movie) {
        m_playWhenPrepared = false;
        RaiseError(preparation.error);
        return;
    }
    m_movie = preparation.movie;
    if (std::exchange(m_playWhenPrepared, false))
        m_playing = true;
}

void VideoPlayer::ShowDueFrame()
{
    if (!m_movie || !frameDecoding() || m_decodeFailed || (!m_playing && !m_decoder))
        return;
    if (!m_decoder)
        m_decoder = std::make_unique<MovieDecoder>(MoviePathOfUrl(m_url), sSoundOutput);
    const auto* source = GetComponent<AudioSource>();
    m_decoder->SetSoundVolume(source ? (source->mute() ? 0.0f : source->volume()) : 1.0f);
    m_decoder->SetSoundPaused(!m_playing);
    std::optional<MovieFrame> frame = m_decoder->TakeFrameAt(m_time);
    if (!frame) {
        if (std::string failure = m_decoder->failure(); !failure.empty()) {
            // The movie still plays on (its time, its end); only its pictures stop.
            Log::Warning("The movie \"" + m_url + "\" shows no more pictures: " + failure);
            m_decodeFailed = true;
            m_decoder.reset();
        }
        return;
    }
    if (!m_frameTexture)
        m_frameTexture = std::make_shared<Texture2D>(frame->width, frame->height);
    m_frameTexture->SetPixels(frame->width, frame->height, std::move(frame->rgba));
    if (auto* view = GetComponent<RawImage>(); view && view->texture() != m_frameTexture)
        view->SetTexture(m_frameTexture);
}

void VideoPlayer::RaiseError(const std::string& message)
{
    // A copy, so that handlers may add or remove handlers while the event runs.
    const auto handlers = m_errorHandlers;
    for (const auto& [id, handler] : handlers)
        handler(*this, message);
}

} // namespace EngineHost
