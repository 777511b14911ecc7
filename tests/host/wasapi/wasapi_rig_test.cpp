// The backend on the PulseAudio rig (scripts/pulse-rig), through Wine's PulseAudio driver: it lists the
// rig's devices by name and refuses exclusive mode, so every step up to that refusal runs for real.
#include <windows.h>

#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "host/wasapi/wasapi_audio.h"

namespace kestrum::wasapi {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;

// The thread snapshot spans the whole system whatever process id is passed, so entries are
// filtered by owner. The calling thread is counted too; -1 means no snapshot could be taken.
int threadsOfThisProcess() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

class WasapiRig : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!std::getenv("KESTRUM_RIG")) GTEST_SKIP() << "no PulseAudio rig: start one with scripts/pulse-rig";
  }
};

TEST_F(WasapiRig, ListsTheRigsDevicesByName) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    // The inner scope releases the enumerator before CoUninitialize, after which COM pointers must
    // no longer be used.
    ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(systemEnumerator(enumerator.GetAddressOf()), S_OK);
    // A pointer to member lets Field compare the friendly name alone, whatever else an entry
    // holds.
    const auto name = &EndpointNames::friendlyName;
    EXPECT_THAT(endpointNames(*enumerator.Get(), eCapture), Contains(Field(name, "Rocksmith Guitar Adapter Mono")));
    EXPECT_THAT(endpointNames(*enumerator.Get(), eRender), Contains(Field(name, "Speakers")));
  }
  CoUninitialize();
}

TEST_F(WasapiRig, FindsTheCableAnswersOkFalseWhenExclusiveIsRefusedAndLeavesNoThread) {
  MonitorControls controls;
  MonitorHeart heart(controls);
  std::vector<std::string> log;
  WasapiAudio audio(heart, systemEnumerator, [&](const char* line) { log.push_back(line); });

  // The first start loads Wine's audio driver, whose own threads stay.
  const ExclusiveOpen first = audio.start();
  // Counted after the first start, so the driver's lasting threads are in the baseline and only a
  // thread left by the second start would raise it.
  const int threads = threadsOfThisProcess();
  // Building the list runs the second start before the loop body, so both results exist before
  // either is checked.
  for (const ExclusiveOpen& open : {first, audio.start()}) {
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.name, "Rocksmith Guitar Adapter Mono");
    EXPECT_EQ(open.sampleRate, 0);
    EXPECT_FALSE(open.renderExclusive);
  }
  // One E_FAIL line per start: both got as far as opening the capture and logged nothing after it.
  EXPECT_THAT(log, ElementsAre("Kestrum exclusive capture failed 0x80004005\n",
                               "Kestrum exclusive capture failed 0x80004005\n"));
  EXPECT_FALSE(audio.stop());
  EXPECT_EQ(threadsOfThisProcess(), threads);
}

}  // namespace
}  // namespace kestrum::wasapi
