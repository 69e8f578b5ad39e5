#pragma once

#include "engine/Component.h"
#include "engine/Texture.h"
#include "engine/video/MovieDecoder.h"
#include "engine/video/MovieProbe.h"
#include "engine/video/SoundOutput.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace EngineHost {

// Where a player takes its movie from.
enum class VideoSourceKind {
    Clip, // a movie asset of the scene (none exist in this host, so it never prepares)
    Url, // a file path or file:// address
};

// Plays a movie from a local file. Preparing reads the container (length, picture size) and
// its outcome is published at the start of the next frame: the player turns prepared, or the
// error event fires, always on the main thread. While playing, the playback time advances
// with engine time and the player stops at the end of the movie. Where a screen shows the
// scene (SetFrameDecoding), the pictures are decoded off the main thread and the one due at the
// playback time goes, at each frame start, into the texture of the raw image on the player's
// object; a headless host decodes nothing.
class VideoPlayer : public Component {
public:
    // Process-wide: whether players decode their movies' pictures. Off by default.
    static void SetFrameDecoding(bool decode);
    static bool frameDecoding();
    // Process-wide: where decoding players send their movies' sound (at the volume of the audio
    // source on their object); none by default, and movies then play silently.
    static void SetSoundOutput(std::shared_ptr<SoundOutput> output);

    using ErrorHandler = std::function<void(VideoPlayer& source, const std::string& message)>;

    // Whether the player starts by itself at its start step when it has an address.
    bool autoplay() const { return m_autoplay; }
    void SetAutoplay(bool autoplay) { m_autoplay = autoplay; }

    VideoSourceKind sourceKind() const { return m_sourceKind; }
    // A different kind or address forgets the prepared movie and stops playback.
    void SetSourceKind(VideoSourceKind kind);
    const std::string& url() const { return m_url; }
    void SetUrl(std::string url);

    // Starts preparing the movie; nothing happens when it is prepared or being prepared.
    void Prepare();
    bool isPrepared() const { return m_movie.has_value(); }

    // Plays the prepared movie, or prepares it first and plays once it is prepared.
    void Play();
    // Keeps the playback time.
    void Pause();
    // Rewinds to the start; the movie stays prepared.
    void Stop();
    bool isPlaying() const { return m_playing; }

    // Seconds; 0 until prepared, and 0 for a movie that does not say how long it is.
    double length() const { return m_movie ? m_movie->lengthSeconds : 0.0; }
    // The playback position in seconds.
    double time() const { return m_time; }
    int width() const { return m_movie ? m_movie->width : 0; }
    int height() const { return m_movie ? m_movie->height : 0; }

    // Handlers run in the order they were added. Returns an id for RemoveErrorHandler.
    int AddErrorHandler(ErrorHandler handler);
    void RemoveErrorHandler(int id);
    std::size_t errorHandlerCount() const { return m_errorHandlers.size(); }

    // The texture the decoded pictures go into (also set on the raw image); null until the first.
    const std::shared_ptr<Texture2D>& frameTexture() const { return m_frameTexture; }

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    // The result of a preparation, kept until the next frame start publishes it.
    struct Preparation {
        std::optional<MovieInfo> movie;
        std::string error;
    };

    void Forget();
    Preparation PrepareNow() const;
    void OnFrameStart();
    void RaiseError(const std::string& message);
    void ShowDueFrame();

    bool m_autoplay = true;
    VideoSourceKind m_sourceKind = VideoSourceKind::Clip;
    std::string m_url;
    std::optional<Preparation> m_preparation; // prepared, not yet published
    std::optional<MovieInfo> m_movie; // set once published as prepared
    bool m_playWhenPrepared = false;
    bool m_playing = false;
    double m_time = 0;
    std::map<int, ErrorHandler> m_errorHandlers; // by id, so in the order of adding
    int m_nextHandlerId = 1;
    int m_frameStartId = 0;
    std::unique_ptr<MovieDecoder> m_decoder; // while a movie plays or pauses with decoding on
    bool m_decodeFailed = false; // until another movie or a rewind
    std::shared_ptr<Texture2D> m_frameTexture;
};

} // namespace EngineHost
