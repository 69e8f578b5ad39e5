#pragma once

#include "engine/Component.h"

namespace EngineHost {

// Where a scene object's sound goes: a movie played by a video player on the same object plays
// its sound at this volume (none when muted), where the host has a sound output.
class AudioSource : public Component {
public:
    float volume() const { return m_volume; }
    void SetVolume(float volume) { m_volume = volume; }
    bool mute() const { return m_mute; }
    void SetMute(bool mute) { m_mute = mute; }

private:
    float m_volume = 1;
    bool m_mute = false;
};

} // namespace EngineHost
