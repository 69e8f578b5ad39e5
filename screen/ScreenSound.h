#pragma once

#include "engine/video/SoundOutput.h"

namespace PreUpdateScreen {

// Movies' sound through SDL2 audio. Without a sound device (or when SDL's audio does not start)
// every stream is refused, silently: the movie plays without sound.
class ScreenSound : public EngineHost::SoundOutput {
public:
    ScreenSound();
    ~ScreenSound() override;
    ScreenSound(const ScreenSound&) = delete;
    ScreenSound& operator=(const ScreenSound&) = delete;

    std::unique_ptr<EngineHost::SoundStream> Open(int rate, int channels) override;
    bool available() const { return m_started; }

private:
    bool m_started = false;
};

} // namespace PreUpdateScreen
