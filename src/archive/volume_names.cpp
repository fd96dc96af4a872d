// The next volume's name.
#include "archive/volume_names.h"

#include "archive/program.h"

namespace zab {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// "ZAB" written in the case of each character of the extension it replaces.
void ReplaceExeByZab(std::string& extension) {
  static constexpr char kZab[] = "ZAB";
  for (size_t i = 0; i < 3; i++)
    extension[i] = IsLower(extension[i]) ? static_cast<char>(kZab[i] - 'A' + 'a') : kZab[i];
}

bool IsExe(std::string_view extension) {
  if (extension.size() != 3) return false;
  static constexpr char kExe[] = "EXE";
  for (size_t i = 0; i < 3; i++) {
    char c = extension[i];
    if (IsLower(c)) c = static_cast<char>(c - 'a' + 'A');
    if (c != kExe[i]) return false;
  }
  return true;
}

// Whether the counting may put c first in an extension: a printable character
// that is neither a path separator nor a wildcard.
bool AllowedFirstCharacter(char c) {
  return c > ' ' && c < 0x7F && c != '/' && c != '\\' && c != '*' && c != '?';
}

}  // namespace

std::string NextVolumeName(std::string_view archiveName, bool arjStyle) {
  size_t namePart = archiveName.find_last_of("\\/");
  namePart = namePart == std::string_view::npos ? 0 : namePart + 1;
  size_t dot = archiveName.rfind('.');
  if (dot != std::string_view::npos && dot < namePart) dot = std::string_view::npos;

  std::string base(archiveName.substr(0, dot == std::string_view::npos ? archiveName.size() : dot));
  // A name without an extension counts from the default one.
  std::string extension(dot == std::string_view::npos ? "zab" : archiveName.substr(dot + 1));
  if (extension.empty()) extension = "zab";

  if (IsExe(extension)) ReplaceExeByZab(extension);

  if (extension.size() >= 3 && IsDigit(extension[1]) && IsDigit(extension[2])) {
    // Add one to the three characters as a number, from the right.
    for (int position = 2; position >= 0; position--) {
      char& c = extension[position];
      if (position == 0) {
        c = c == '9' ? 'A' : static_cast<char>(c + 1);
        if (!AllowedFirstCharacter(c)) return {};
        break;
      }
      if (c != '9') {
        c = static_cast<char>(c + 1);
        break;
      }
      c = '0';  // passes 9: carry into the character to the left
    }
  } else {
    if (extension.size() < 3) extension.resize(3);
    extension[1] = '0';
    extension[2] = arjStyle ? '1' : '0';
  }
  return base + "." + extension;
}

bool NextVolumeName(Program& program) {
  std::string next = NextVolumeName(program.options.ArchiveName,
                                    program.archive.ForeignKind == kForeignArj);
  if (next.empty()) return false;
  program.options.ArchiveName = next;
  return true;
}

}  // namespace zab
