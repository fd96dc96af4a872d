// The run state's clock.
#include "core/run_state.h"

#include "core/program.h"
#include "platform/clock.h"

namespace zab {

// Progress updates read this thousands of times a second: one monotonic clock reading (no
// time zone work), which also never jumps when the wall clock is set or daylight saving
// time begins or ends.
uint32_t Milliseconds(CoreProgram&) { return static_cast<uint32_t>(platform::MonotonicMilliseconds()); }

}  // namespace zab
