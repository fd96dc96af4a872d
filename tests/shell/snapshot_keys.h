// The key source of the shell's screen tests: a user who types one key at a
// time. A key is "waiting" only once the program has waited for input since the
// last key (so that typed-ahead keys are not thrown away by the places that empty
// the keyboard buffer), and a copy of the screen is kept each time a key is
// read, so that a test can look at what the user saw before each key.
#pragma once

#include <functional>
#include <vector>

#include "platform/keys.h"
#include "platform/screen.h"

namespace zab::test {

class SnapshotKeys : public platform::ScriptedKeySource {
 public:
  explicit SnapshotKeys(const platform::Screen& screen) : screen_(screen) {}
  bool KeyWaiting() override { return ready_ && ScriptedKeySource::KeyWaiting(); }
  void WaitInput(int timeoutMs) override {
    ready_ = true;
    ScriptedKeySource::WaitInput(timeoutMs);
  }
  platform::KeyCode ReadKey() override {
    shots.push_back(screen_);
    ready_ = false;
    if (onRead) onRead();
    return ScriptedKeySource::ReadKey();
  }
  std::vector<platform::Screen> shots;
  // Called at each key read, after the shot (a test may act there, even throw).
  std::function<void()> onRead;

 private:
  const platform::Screen& screen_;
  bool ready_ = false;
};

}  // namespace zab::test
