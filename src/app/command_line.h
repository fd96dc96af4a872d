// The command line, the switches and the ZAB variable into Options; the banner
// and the usage text; list files and the exclusion list.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace zab {

struct Program;

// Fills Options from ZAB.CFG, the ZAB variable and the arguments (args[0] is
// the program path), decides shell mode and prints the banner where due. A bad
// switch or command word prints the banner and usage and ends with exit code 7
// (FatalError); -? ends with exit code 0 (FatalExit).
void ParseStartup(Program& program, const std::vector<std::string>& args);

// One switch without its leading "-"; with fromEnvironment, every switch of an
// environment string ("-s -m5"), text outside switches being ignored.
void ParseSwitch(Program& program, const std::string& text, bool fromEnvironment);

// Sets StdoutMode and prints the banner line, then the usage text when asked
// (pausing after its eighteenth line on a terminal of fewer than 50 rows).
void PrintBanner(Program& program, bool withUsage);

// Banner and usage, then FatalError with exit code 7.
[[noreturn]] void UsageError(Program& program);

// Adds a -x mask, or the words of a list file when the mask starts with "@"
// (such a list may name further "@" lists; one already being read is skipped).
// A mask that would not fit the work block: "Not enough memory", exit code 8.
void AddExclusion(Program& program, const std::string& mask);

// Reads the names of a list file through a 100-byte buffer, line by line
// (line ends LF, CR LF, CR or NUL, so that the output of find and of
// find -print0 both serve). A line that names an existing file or directory
// as a whole is one name, blanks included; any other line holds names
// separated by blanks, where a name in double quotes may hold blanks ("a b.txt")
// and an unquoted word longer than 79 characters is cut there, its rest being
// the next name. Opening uses the deny-write lock; failures end the command with
// "Cannot open %s" (exit code 6) or "Read error" (exit code 2).
class ListFileReader {
 public:
  ListFileReader(Program& program, const std::string& path);
  ~ListFileReader();
  ListFileReader(const ListFileReader&) = delete;
  ListFileReader& operator=(const ListFileReader&) = delete;

  // The next name; false at the end of the file.
  bool ReadListWord(std::string& word);

 private:
  bool NextByte(unsigned char& byte);
  // The next line without its line end (at most 4096 bytes); false at the end.
  bool ReadListLine(std::string& line);

  Program& program_;
  int handle_ = -1;
  unsigned char buffer_[100];
  size_t filled_ = 0;
  size_t position_ = 0;
  bool ended_ = false;
  std::deque<std::string> pending_;  // names of the current line not yet returned
};

// The names one line of a list file holds (the rule above).
std::vector<std::string> SplitListLine(const std::string& line);

// The words of a list file, in order (ListFileReader to the end).
std::vector<std::string> ReadListFile(Program& program, const std::string& path);

}  // namespace zab
