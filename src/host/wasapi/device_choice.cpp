#include "host/wasapi/device_choice.h"

#include <algorithm>
#include <cctype>

#include "core/audio/input_names.h"

namespace kestrum::wasapi {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// PulseAudio (under Wine) lists what is played into each sink as a capture endpoint "Monitor of …", in
// an order that changes from run to run; it is taken only when nothing else matches, so the choice
// stays the same. Windows names no endpoint so.
bool isSinkMonitor(const EndpointNames& names) { return names.friendlyName.rfind("Monitor of ", 0) == 0; }

}  // namespace

std::string matchText(const EndpointNames& names) {
  return lowered(names.friendlyName) + " " + lowered(names.description);
}

std::string displayName(const EndpointNames& names) {
  return names.friendlyName.empty() ? names.description : names.friendlyName;
}

GuitarChoice chooseGuitar(const std::vector<EndpointNames>& captures) {
  GuitarChoice choice;
  int irig = -1;
  for (bool monitors : {false, true}) {
    for (int i = 0; i < int(captures.size()); ++i) {
      if (isSinkMonitor(captures[i]) != monitors) continue;
      const std::string match = matchText(captures[i]);
      if (isRocksmithCable(match)) {
        choice.capture = i;
        return choice;
      }
      if (irig < 0 && isIrig(match)) irig = i;
    }
  }
  choice.capture = irig;
  choice.irig = irig >= 0;
  return choice;
}

int chooseIrigRender(const std::vector<EndpointNames>& renders) {
  for (int i = 0; i < int(renders.size()); ++i) {
    if (isIrig(matchText(renders[i]))) return i;
  }
  return -1;
}

}  // namespace kestrum::wasapi
