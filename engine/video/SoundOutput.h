#pragma once

#include <memory>
#include <span>

namespace EngineHost {

// One movie's sound on its way to a device.
class SoundStream {
public:
    virtual ~SoundStream() = default;
    // Decoder thread: queues interleaved samples from -1 to 1.
    virtual void Queue(std::span<const float> samples) = 0;
    // Main thread.
    virtual void SetPaused(bool paused) = 0;
    // Any thread: 0 (silent) to 1, applied to what is queued from then on.
    virtual void SetVolume(float volume) = 0;
};

// Where movies' sound goes: a host with a sound device supplies one (VideoPlayer::SetSoundOutput);
// without one, movies play without sound.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Decoder thread: a stream at `rate` samples a second for `channels`, started paused; null
    // when the device cannot take it (the movie then plays without sound).
    virtual std::unique_ptr<SoundStream> Open(int rate, int channels) = 0;
};

} // namespace EngineHost
