// Wildcard matching of names against masks, and the small path routines.
//
// Names and masks are split into a directory (everything up to the last
// separator, the separator included), a name part and an extension. Both "\"
// (archived names) and "/" (the host, the command line) separate directories,
// and directories compare equal whichever is used. Every comparison ignores
// the case of ASCII letters; nothing here changes the case of a name.
//
// The extension is what follows the last "." of the name part, unless that
// dot is the name part's first character: a name such as ".profile" is a
// hidden file with no extension. Name parts have no length limit.
//
// Wildcards work over the whole name part, as the host's shells have them:
// "*" stands for any run of characters, dots included, and "?" for exactly one
// character, so rep*ch.txt matches report_march.txt but not
// report_february.txt. Two habits of DOS users keep their meaning: a mask
// ending in ".*" also takes the names without an extension that match what
// precedes it ("*.*" is every name, README.* takes README), and a mask ending
// in "." takes the names without an extension ("*." is every name without
// one). A name part that begins with "$ZAB$_" (the program's temporary files)
// never matches any mask.
//
// A name without wildcards also stands for what lies below it when it names a
// directory: in the name list of the reading commands and in the masks of -x
// (as tar's --exclude=dir), "src\d1" covers "src\d1\a.txt".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zab {

struct Program;
struct FileHeader;

// How MatchName compares directories.
enum MatchMode : int {
  kMatchNameOnly = 0,  // directories are not compared
  kMatchSameDir = 1,   // the directories must be equal
  kMatchSubDirs = 2,   // by prefix when the mask has a wildcard or -r is set
                       // outside the shell; otherwise equal
};

// True when the name matches the mask in the given mode. recursePrefix is
// Recurse set with ShellMode clear (the mode-2 prefix rule).
bool MatchName(std::string_view mask, std::string_view name, int mode, bool recursePrefix);

// The same, with recursePrefix taken from the program's options.
bool MatchName(const Program& program, std::string_view mask, std::string_view name, int mode);

// True when fileName (an archived name) matches one of the names of the name
// list and no exclusion mask. List mode 1 (the list commands): a list name
// without a directory matches the file in every directory. A list name without
// wildcards also matches what lies below it (the name is a directory's). A
// name without wildcards for which PrepareNameCase (archive/name_case.h) found
// entries equal to it in case matches only those.
bool MatchesNameList(Program& program, std::string_view fileName, int listMode);

// The rule of MatchesNameList for one list name and one name, without the
// exclusions, the case rule and the directories above the name: the name
// parts match and the directories are equal, or the list name has wildcards
// and the name's directory begins with its directory, or, in list mode 1, the
// list name has no directory.
bool NameSelects(std::string_view listName, std::string_view fileName, int listMode);

// True when the name matches one of the -x masks (MatchName mode 2), or one of
// the directories above it matches a -x mask without wildcards.
bool IsExcluded(const Program& program, std::string_view name);

// True when a -x mask without wildcards takes the directory and with it
// everything below it: collecting files need not look inside.
bool ExcludesTree(const Program& program, std::string_view directory);

// Calls test on the name and then on each directory above it, outermost first
// ("a\b\c": "a\b\c", "a", "a\b"), until one gives true; true when one did.
template <class Test>
bool NameOrDirectoryAbove(std::string_view name, Test test) {
  if (test(name)) return true;
  for (size_t end = name.find_first_of("\\/"); end != std::string_view::npos;
       end = name.find_first_of("\\/", end + 1)) {
    if (end > 0 && test(name.substr(0, end))) return true;
  }
  return false;
}

// A name without wildcards as it stands for a directory: without a trailing
// "\" or "/" (the mark of a directory on the command line).
std::string_view WithoutTrailingSeparator(std::string_view name);

// The names of the name list that came before the current one, as collecting
// files needs them to take no file twice. Each name is filed by its directory
// and name part (case and separators folded), so that asking about one disk
// path costs a few look-ups (one per directory above it with -r) instead of a
// walk over every earlier name.
class EarlierNames {
 public:
  // Takes a name of the list (as the list holds it) once it has been done.
  void Add(std::string_view name);

  // True when a name added covers the disk path: a name or mask matches it in
  // its directory (with recurse, Recurse outside the shell: also in the
  // directories below), or a directory named earlier holds it directly (with
  // recurse: anywhere below). One leading separator of either is ignored.
  bool Covers(std::string_view path, bool recurse) const;

 private:
  // Keys are the folded directory, a NUL, then the folded name part (or, for
  // masks, one character: see Add).
  std::unordered_set<std::string> wholeNames_;  // every name, folded
  std::unordered_set<std::string> plainNames_;  // name parts without wildcards
  std::unordered_set<std::string> bareNames_;   // "X." as X: X without an extension
  std::unordered_map<std::string, std::vector<std::string>> masks_;  // name parts with wildcards
};

// True when a name before the current one of the name list already covers the
// disk path (EarlierNames::Covers), so that collecting files does not take it
// twice. Always false in shell mode.
bool CoveredByEarlierName(const Program& program, const EarlierNames& earlier,
                          std::string_view path);

// The file-name part: what follows the last "\" or "/", else the whole path.
std::string_view NamePart(std::string_view path);

// The directory part: everything up to and including the last "\" or "/";
// empty for a bare name.
std::string_view DirectoryPart(std::string_view path);

// The directory part as names are compared: without leading "./" components
// (find writes them; stored names never hold them).
std::string_view ComparedDirectory(std::string_view path);

// The directory of a path for the host's calls: DirectoryPart, or "." for a bare name.
std::string HostDirectory(std::string_view path);

// The path with what follows the last "." of its name part replaced by the
// extension, or with "." and the extension appended when it has none.
std::string SetExtension(std::string_view path, std::string_view extension);

// Takes the header's FileTime into LatestTime (of the name list) when the entry
// is not a directory (FileAttr 0x10 clear) and its time is later.
void UpdateLatestTime(Program& program, const FileHeader& header);

// True for "*" and "?" anywhere in the text.
bool HasWildcards(std::string_view text);

// Compares two paths ignoring ASCII case and treating "/" and "\" as equal.
bool SamePath(std::string_view a, std::string_view b);

}  // namespace zab
