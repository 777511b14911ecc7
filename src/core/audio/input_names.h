#pragma once

#include <string_view>

namespace kestrum {

// What kind of guitar input a device is, told by the name the system gives it (in any case).
// The Rocksmith Real Tone cable, whatever the system calls it.
bool isRocksmithCable(std::string_view name);
// An iRig interface, its input or its speaker; a name that also says Rocksmith is the cable.
bool isIrig(std::string_view name);
// Anything else is taken for a microphone in the room.
bool isRoomMic(std::string_view name);

}  // namespace kestrum
