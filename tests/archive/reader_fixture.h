// A scratch directory and a headless program for the reader's tests (they
// touch the real disk in a temporary directory).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "archive/file_access.h"
#include "archive/program.h"
#include "core/exit_codes.h"
#include "support/archive_builder.h"
#include "support/fatal_exit.h"
#include "support/scratch_dir.h"

namespace zab::test {

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.options.StdoutMode = 1;
    program_.options.Command = "L";
    program_.console.output = [this](std::string_view text) { out_ += text; };
  }
  void TearDown() override { CloseAllFiles(program_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Opens the archive as the reading commands do and makes it the open archive.
  void Open(const std::string& name) {
    program_.options.ArchiveName = Path(name);
    program_.files.ArchiveHandle = OpenOrDie(program_, Path(name), kOpenArchiveRead);
  }
  int64_t Position() {
    return SeekOrDie(program_, program_.files.ArchiveHandle, 0, SeekFrom::Current);
  }

  Program program_;
  std::string out_;
  test::ScratchDir scratch_{"reader"};
  std::string dir_ = scratch_.dir();
};

}  // namespace zab::test
