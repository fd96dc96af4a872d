// The process environment through getenv.
#include "platform/host_env.h"

#include <unistd.h>

#include <cstdlib>

namespace zab::platform {

std::string GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // getenv returns null for an unset name, and a std::string must not be built from null.
  return value ? std::string(value) : std::string();
}

bool HasEnvironment(const char* name) { return std::getenv(name) != nullptr; }

void WriteToStderr(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may accept only part: after 4 of 10 bytes, the next pass sends 6 from offset 4.
    ssize_t written = write(2, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

}  // namespace zab::platform
