#pragma once

#include <string>
#include <vector>

namespace kestrum::wasapi {

// An audio endpoint's two names, in UTF-8; a missing property is empty.
struct EndpointNames {
  std::string friendlyName;
  std::string description;
};

// The lower-cased friendly name, a space and the lower-cased description.
std::string matchText(const EndpointNames& names);
// The friendly name, or the description when there is none.
std::string displayName(const EndpointNames& names);

struct GuitarChoice {
  int capture = -1;  // index of the chosen capture endpoint, -1 for none
  bool irig = false;
};

// The guitar cable ("rocksmith", "real tone", "guitar adapter") when one is listed, else an iRig.
GuitarChoice chooseGuitar(const std::vector<EndpointNames>& captures);

// The first render endpoint of an iRig, or -1 for the default one.
int chooseIrigRender(const std::vector<EndpointNames>& renders);

}  // namespace kestrum::wasapi
