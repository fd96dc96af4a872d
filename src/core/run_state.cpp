// The run state's clock.
#include "core/run_state.h"

#include "core/program.h"
#include "platform/clock.h"

namespace zab {

uint32_t Milliseconds(CoreProgram& program) {
  RunState& run = program.run;
  platform::TimeOfDay now = platform::LocalTimeOfDay();
  if (run.clockLastHour == 23 && now.hours == 0) run.clockDays++;
  run.clockLastHour = now.hours;
  uint64_t minutes = uint64_t{run.clockDays} * 1440 + uint64_t(now.hours) * 60 + now.minutes;
  uint64_t value = minutes * 60000 + uint64_t(now.seconds) * 1000 + uint64_t(now.hundredths) * 10;
  return static_cast<uint32_t>(value);
}

}  // namespace zab
