/*
 * Plays float samples through SDL's audio queue, with one device for each stream. ScreenSound
 * starts the audio subsystem and opens devices; each stream then owns its device, scales samples
 * by its volume before queueing them, and closes the device at its end.
 */
#include "screen/ScreenSound.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <vector>

namespace PreUpdateScreen {
namespace {

class DeviceStream : public EngineHost::SoundStream {
public:
    explicit DeviceStream(SDL_AudioDeviceID device)
        : m_device(device)
    {
    }
    ~DeviceStream() override { SDL_CloseAudioDevice(m_device); }

    // SDL keeps what is queued and converts it to what the device takes.
    void Queue(std::span<const float> samples) override
    {
        // Read once, so a whole block has one volume even when SetVolume runs meanwhile. Samples
        // already queued keep the volume they were scaled with.
        const float volume = m_volume;
        m_scaled.assign(samples.begin(), samples.end());
        for (float& sample : m_scaled)
            sample *= volume;
        SDL_QueueAudio(m_device, m_scaled.data(), static_cast<Uint32>(m_scaled.size() * sizeof(float)));
    }
    void SetPaused(bool paused) override { SDL_PauseAudioDevice(m_device, paused ? 1 : 0); }
    void SetVolume(float volume) override { m_volume = volume; }

private:
    const SDL_AudioDeviceID m_device;
    std::atomic<float> m_volume{1};
    std::vector<float> m_scaled; // the decoder thread's scratch
};

} // namespace

ScreenSound::ScreenSound()
    : m_started(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
{
}

ScreenSound::~ScreenSound()
{
    // SDL counts subsystem starts, so only a successful start may be paired with a quit.
    if (m_started)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::unique_ptr<EngineHost::SoundStream> ScreenSound::Open(int rate, int channels)
{
    if (!m_started || rate <= 0 || channels <= 0 || channels > 8)
        return nullptr;
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = 1024;
    SDL_AudioSpec obtained{};
    // With no changes allowed, SDL converts from the wanted format itself, so `obtained` needs no
    // look. The device starts paused and stays silent until SetPaused(false).
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0)
        return nullptr;
    return std::make_unique<DeviceStream>(device);
}

} // namespace PreUpdateScreen
