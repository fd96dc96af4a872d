// The process environment.
#pragma once

#include <string>

namespace zab::platform {

// The value of an environment variable; empty when it is not set.
std::string GetEnvironment(const char* name);

// Whether the variable is set (possibly to an empty value).
bool HasEnvironment(const char* name);

// Writes text to standard error (a question that must reach the user while
// standard output goes to a file). Errors are ignored.
void WriteToStderr(const std::string& text);

}  // namespace zab::platform
