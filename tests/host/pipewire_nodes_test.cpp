/*
 * Checks which nodes are chosen as the guitar's from a list of PipeWire nodes, on plain data
 * without a server, and what start reports when no server can be reached. The second test
 * redirects the process's environment and restores it at the end.
 */
#include "host/pipewire_audio.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kestrum {
namespace {

TEST(PipeWireNodesTest, TheCableWinsThenAnIrigThenNothing) {
  const GraphNode irigIn{"Audio/Source", "alsa_input.irig", "iRig HD 2", ""};
  const GraphNode irigOut{"Audio/Sink", "alsa_output.irig", "iRig HD 2", ""};
  // The cable's description does not say so; its nick does.
  const GraphNode cable{"Audio/Source", "alsa_input.usb-0", "USB Audio", "Rocksmith Guitar Adapter"};
  // A sink and a stream that carry the cable's name are no capture source, so a list of only these
  // and the microphone chooses nothing.
  const GraphNode cableSink{"Audio/Sink", "guitar", "Rocksmith Guitar Adapter", ""};
  const GraphNode cableStream{"Stream/Input/Audio", "input.guitar", "Rocksmith Guitar Adapter Mono", ""};
  const GraphNode mic{"Audio/Source", "mic", "Built-in Microphone", ""};
  const GraphNode realTone{"Audio/Source/Virtual", "rt", "Real Tone Cable", ""};

  struct Case {
    std::vector<GraphNode> nodes;
    std::optional<std::string> capture;
    bool irig;
    std::optional<std::string> render;
  };
  // The cable is chosen although it comes last, and no render node goes with it even when an iRig
  // sink is present. An iRig source takes the iRig sink listed before it, or captures without a
  // render node when there is none.
  const Case cases[] = {
      {{irigIn, irigOut, cable}, "alsa_input.usb-0", false, std::nullopt},
      {{irigOut, irigIn, mic}, "alsa_input.irig", true, "alsa_output.irig"},
      {{mic, irigIn}, "alsa_input.irig", true, std::nullopt},
      {{realTone}, "rt", false, std::nullopt},
      {{cableSink, cableStream, mic}, std::nullopt, false, std::nullopt},
      {{}, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<GuitarNodes> chosen = chooseGuitarNodes(c.nodes);
    ASSERT_EQ(chosen.has_value(), c.capture.has_value()) << c.nodes.size();
    if (!chosen) continue;
    EXPECT_EQ(chosen->capture.name, *c.capture);
    EXPECT_EQ(chosen->irig, c.irig) << *c.capture;
    EXPECT_EQ(chosen->renderName, c.render) << *c.capture;
  }
  EXPECT_EQ(cable.displayName(), "USB Audio");
  EXPECT_EQ((GraphNode{"Audio/Source", "alsa_input.x", "", ""}.displayName()), "alsa_input.x");
}

TEST(PipeWireNodesTest, WithoutAServerStartFindsNothingAtOnce) {
  // No server listens in an empty runtime folder.
  QTemporaryDir empty;
  const char* keys[] = {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "PIPEWIRE_REMOTE"};
  // The values are copied because setenv can invalidate what getenv returned; nullopt marks a
  // variable that was unset, so it is unset again rather than left empty.
  std::vector<std::optional<std::string>> saved;
  for (const char* key : keys) {
    const char* value = std::getenv(key);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  setenv("PIPEWIRE_RUNTIME_DIR", empty.path().toUtf8().constData(), 1);
  setenv("XDG_RUNTIME_DIR", empty.path().toUtf8().constData(), 1);
  unsetenv("PIPEWIRE_REMOTE");

  MonitorControls controls;
  MonitorHeart heart(controls);
  PipeWireAudio audio(heart);
  const ExclusiveOpen open = audio.start();
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.name, "");
  EXPECT_EQ(open.sampleRate, 0);
  EXPECT_FALSE(audio.capturing());
  EXPECT_FALSE(audio.stop());

  // The environment belongs to the whole process, so later tests need it back. The checks above
  // are EXPECT, not ASSERT, so a failed one still reaches this loop.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) setenv(keys[i], saved[i]->c_str(), 1);
    else unsetenv(keys[i]);
  }
}

}  // namespace
}  // namespace kestrum
