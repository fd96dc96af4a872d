// The error log: one line in ZAB.LOG for each damage a command finds.
//
// Until the log is written, LogError accepts every entry and does nothing, so
// that the readers can report through it already.
#pragma once

#include <string>

#include "archive/opener.h"

namespace zab {

struct Program;

// Entry kinds: bit 0 writes the archive heading when the archive changed,
// bit 1 puts the current file's name before the message.
constexpr int kLogArchive = 1;
constexpr int kLogFile = 2;
constexpr int kLogArchiveAndFile = kLogArchive | kLogFile;

// Appends one entry to the error log when logging is on.
void LogError(Program& program, int kind, const std::string& message);

// The damage the readers meet, into the error log (Main hands it to the Program).
class ErrorLogReporter final : public DamageReporter {
 public:
  explicit ErrorLogReporter(Program& program) : program_(program) {}
  void Corruption(const std::string& message, bool aboutFile) override;

 private:
  Program& program_;
};

}  // namespace zab
