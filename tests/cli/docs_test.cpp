// The manual page and the bash completion: the page formats without a warning
// and describes every command and switch of the usage text, the completion
// offers them and completes names, and cmake --install puts both in place.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

// Checks that the usage text, the manual page and the bash completion agree with each other. The
// usage text printed by the program is parsed into a set of commands and a set of switches, and
// that set is the reference for the other two. The page is formatted by man and its paragraph tags
// are collected by section, while the completion function is run in a real bash and its replies
// are read back through files in the scratch directory. The last test runs cmake --install and
// compares the installed copies with the sources.
const std::string kSourceDir = ZAB_SOURCE_DIR;
const std::string kManPage = kSourceDir + "/docs/zab.1";
const std::string kCompletion = kSourceDir + "/docs/zab.bash-completion";

// A word for the shell, in single quotes.
std::string Quoted(const std::string& text) {
  // Inside single quotes the shell has no escape, so a quote in the text closes the string, adds
  // an escaped quote and opens it again: a'b becomes 'a'\''b'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A final newline gives no extra empty line, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command words and switches of the usage text, without their value parts:
// "m[f]" gives m and mf, "rr[N]" rr, "v<size>[k,b]" v, "$[drive]" $.
struct UsageWords {
  std::set<std::string> commands;
  std::set<std::string> switches;
};

// Characters outside brackets form the base word. For "m[f]" the base is m and the bracket leaves
// f as the optional letter, so m and mf are inserted.
void AddUsageWord(const std::string& token, std::set<std::string>& words) {
  std::string base;
  std::string optionalLetter;
  for (size_t i = 0; i < token.size(); i++) {
    char close = token[i] == '<' ? '>' : token[i] == '[' ? ']' : 0;
    if (!close) {
      base += token[i];
      continue;
    }
    size_t end = token.find(close, i);
    std::string inside = token.substr(i + 1, end - i - 1);
    // Only a single lowercase letter counts as part of the word. The N of "rr[N]" is a capital and
    // "k,b" is longer than one character, so both are dropped as value parts.
    if (close == ']' && inside.size() == 1 && inside[0] >= 'a' && inside[0] <= 'z')
      optionalLetter = inside;
    i = end;
  }
  words.insert(base);
  if (!optionalLetter.empty()) words.insert(base + optionalLetter);
}

UsageWords ReadUsage() {
  RunResult usage = RunZab({"-?"});
  EXPECT_EQ(usage.exitCode, 0) << usage.out;
  UsageWords words;
  // Stays null until a heading is met, so text before the first heading is ignored.
  std::set<std::string>* section = nullptr;
  for (const std::string& line : Lines(usage.out)) {
    if (line == "<Commands>") section = &words.commands;
    if (line == "<Switches>") section = &words.switches;
    // An entry has exactly two blanks before its word. Deeper lines are continuations, and the
    // headings themselves fail this test too, so they are not taken for words.
    if (!section || line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    AddUsageWord(line.substr(2, line.find(' ', 2) - 2), *section);
    // The second column starts at 38 after two blanks.
    if (line.size() > 38 && line.compare(36, 2, "  ") == 0 && line[38] != ' ')
      AddUsageWord(line.substr(38, line.find(' ', 38) - 38), *section);
  }
  // The tests loop over these sets, so an empty or nearly empty parse would let them pass without
  // checking anything.
  EXPECT_GT(words.commands.size(), 15u);
  EXPECT_GT(words.switches.size(), 30u);
  return words;
}

// Adds to the command-line harness the shell runs and the parsers that the three tests share.
class DocsTest : public CliTest {
 protected:
  // Runs a shell command line in the scratch directory; its exit status.
  int Shell(const std::string& command) {
    // The cd makes relative redirections in the command, such as "> page", land in the scratch
    // directory.
    int status = std::system(("cd " + Quoted(dir_) + " && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The tags of the page's paragraphs (".TP") in one section, as man lays them
  // out: the words before the text at indentation 7, split at ", ".
  static std::vector<std::string> Tags(const std::string& page, const std::string& section) {
    std::vector<std::string> tags;
    bool inSection = false;
    for (const std::string& line : Lines(page)) {
      // A line that starts in the first column is a heading and switches the section on or off, so
      // tags of other sections are not collected.
      if (!line.empty() && line[0] != ' ') inSection = line == section;
      if (!inSection || line.size() < 8 || line.compare(0, 7, "       ") != 0 || line[7] == ' ')
        continue;
      // Two blanks separate a tag from text on the same line. Without them the count runs past the
      // end and the whole rest of the line is the tag.
      std::string tag = line.substr(7, line.find("  ", 7) - 7);
      // For "c, cf" the first comma is at 1, giving c, and the next start is 3. No further comma
      // is found, so cf runs to the end and start becomes 7, past the size of 5.
      for (size_t start = 0; start <= tag.size();) {
        size_t comma = tag.find(", ", start);
        if (comma == std::string::npos) comma = tag.size();
        tags.push_back(tag.substr(start, comma - start));
        start = comma + 2;
      }
    }
    return tags;
  }

  // COMPREPLY of the completion function for the words (the last one is completed).
  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    std::string script = ". " + Quoted(kCompletion) + "; COMP_WORDS=(";
    for (const std::string& word : words) script += Quoted(word) + " ";
    // The index of the last word, as bash sets it for the word under the cursor. The list of words
    // must not be empty.
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _zab; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The words are quoted for the inner bash and the whole script once more for the outer shell.
    // Bash is named outright because the script uses arrays.
    EXPECT_EQ(Shell("bash --norc --noprofile -c " + Quoted(script) + " > reply 2> reply.err"), 0);
    EXPECT_EQ(ReadFile("reply.err"), "");
    std::vector<std::string> reply;
    // For an empty COMPREPLY printf still prints one empty line, which must not count as an offer.
    for (const std::string& line : Lines(ReadFile("reply")))
      if (!line.empty()) reply.push_back(line);
    return reply;
  }
};

TEST_F(DocsTest, ManPageFormatsCleanlyAndDescribesEveryCommandAndSwitch) {
  ASSERT_EQ(Shell("MANWIDTH=80 man --warnings -E ascii -l " + Quoted(kManPage) +
                  " > page 2> warnings"),
            0);
  EXPECT_EQ(ReadFile("warnings"), "");
  const std::string page = ReadFile("page");
  const std::vector<std::string> commandTags = Tags(page, "COMMANDS");
  const std::vector<std::string> switchTags = Tags(page, "SWITCHES");
  const UsageWords usage = ReadUsage();
  for (const std::string& command : usage.commands) {
    bool described = false;
    // A plain prefix test would let the tag cf stand for the command c, so the command must be the
    // whole tag or be followed by its optional part in brackets.
    for (const std::string& tag : commandTags)
      described = described || tag == command || tag.starts_with(command + "[");
    EXPECT_TRUE(described) << "command " << command;
  }
  for (const std::string& name : usage.switches) {
    bool described = false;
    // A value can follow a switch directly, as in -v<size>, so here the beginning of the tag is
    // compared.
    for (const std::string& tag : switchTags) described = described || tag.starts_with("-" + name);
    EXPECT_TRUE(described) << "switch -" << name;
  }
  for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "CONFIGURATION", "SHELL", "EXAMPLES"})
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  for (const char* text : {"ZAB_HOME", "ZAB_WORKBLOCK", "ZAB.CFG", "255", "F10", "Alt-F8"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
}

TEST_F(DocsTest, BashCompletionOffersCommandsSwitchesAndNames) {
  const UsageWords usage = ReadUsage();
  const std::vector<std::string> commands = Complete({"zab", ""});
  // A count of exactly one catches a command offered twice as well as one left out.
  for (const std::string& command : usage.commands)
    EXPECT_EQ(std::count(commands.begin(), commands.end(), command), 1) << command;
  const std::vector<std::string> switches = Complete({"zab", "a", "-"});
  for (const std::string& name : usage.switches) {
    bool offered = false;
    for (const std::string& word : switches) offered = offered || word.starts_with("-" + name);
    EXPECT_TRUE(offered) << "-" << name;
  }
  EXPECT_EQ(Complete({"zab", "c"}), (std::vector<std::string>{"c", "cf", "cw"}));
  EXPECT_EQ(Complete({"zab", "x", "-?"}), std::vector<std::string>{"-?"});  // never a glob

  WriteFile("arc.zab", "");
  WriteFile("old.z00", "");
  WriteFile("notes.txt", "");
  WriteFile("a b.txt", "");
  WriteFile("sub/inner.txt", "");
  const struct {
    std::vector<std::string> words;
    std::set<std::string> offered;
  } cases[] = {
      // The archive: archives and directories ("home" is the harness's ZAB_HOME).
      {{"zab", "x", ""}, {"arc.zab", "old.z00", "sub", "home"}},
      {{"zab", "-r", "a", "-s", "ar"}, {"arc.zab"}},
      {{"zab", "a", "arc", "no"}, {"notes.txt"}},
      {{"zab", "a", "arc", "a"}, {"a b.txt", "arc.zab"}},  // a name with a blank is one word
      {{"zab", "a", "arc", "@no"}, {"@notes.txt"}},
      {{"zab", "a", "-xno"}, {"-xnotes.txt"}},
      {{"zab", "a", "-x@no"}, {"-x@notes.txt"}},
      {{"zab", "a", "-znot"}, {"-znotes.txt"}},
      {{"zab", "a", "-ws"}, {"-wsub"}},
      {{"zab", "a", "arc", "--", "-"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reply = Complete(c.words);
    // Compared as sets, because the order of the offers does not matter here.
    EXPECT_EQ(std::set<std::string>(reply.begin(), reply.end()), c.offered) << c.words.back();
  }
}

TEST_F(DocsTest, InstallPutsThePageAndTheCompletionInPlace) {
  ASSERT_EQ(Shell(Quoted(CMAKE_COMMAND) + " --install " + Quoted(ZAB_BUILD_DIR) + " --prefix " +
                  Quoted(Path("inst")) + " > install.log 2>&1"),
            0)
      << ReadFile("install.log");
  EXPECT_TRUE(Exists("inst/bin/zab"));
  // Both sources are read in binary so that the comparison with the installed copies is byte for
  // byte.
  std::ifstream page(kManPage, std::ios::binary), completion(kCompletion, std::ios::binary);
  std::stringstream pageText, completionText;
  pageText << page.rdbuf();
  completionText << completion.rdbuf();
  EXPECT_EQ(ReadFile("inst/share/man/man1/zab.1"), pageText.str());
  EXPECT_EQ(ReadFile("inst/share/bash-completion/completions/zab"), completionText.str());
}

}  // namespace
}  // namespace zab::test
