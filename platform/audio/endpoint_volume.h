// The master volume of the default playback device. The real service is PulseAudio's (also
// PipeWire's Pulse server): one client context for the program's life, subscribed to the sinks and
// the server, keeps the default sink's volume cached and refreshes it on every change; a reading
// takes the cached value. Tests install their own service.
#pragma once

#include <cstdint>
#include <memory>

namespace audio {

enum class VolumeStatus {
    Ok,
    NoServer,  // no sound server could be reached
    NoDevice,  // the server has no default playback device
};

class EndpointVolume {
public:
    virtual ~EndpointVolume() = default;
    // The master volume in percent, 0 to 100 (an amplified volume counts as 100). *percent is
    // written only with Ok.
    virtual VolumeStatus GetMasterVolume(int* percent) = 0;
};

// PulseAudio's raw volume (the loudest channel; 0x10000 is 100 %) in percent: floor(v / 0x10000 x
// 100 + 0.5), at most 100.
int VolumePercent(uint32_t volume);

// A new client of the sound server the environment names (PULSE_SERVER, the runtime folder); it
// connects at once and reconnects on a reading after the server went away.
std::unique_ptr<EndpointVolume> MakePulseEndpointVolume();

// The service in use: the installed one, else the PulseAudio client made on first use and kept
// until the process ends.
EndpointVolume& GetEndpointVolume();
// Installs a service for the whole process (tests); nullptr restores the PulseAudio client.
void SetEndpointVolume(EndpointVolume* volume);

}  // namespace audio
