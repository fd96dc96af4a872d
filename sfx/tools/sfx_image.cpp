// The build steps after the linker: the module's MZ header, its checks, and the
// C++ source that carries the finished module in zab.
//
//   sfx_image exe IMAGE.COM MODULE.EXE   header + checks; fails (exit 1) when the
//                                        module breaks a rule
//   sfx_image dual IMAGE.COM PROGRAM.ELF MODULE.EXE
//                                        the module that is also a shell script
//                                        carrying the Linux program
//   sfx_image embed MODULE.EXE OUT.cpp [FUNCTION]
//                                        the bytes as constant data, returned by
//                                        FUNCTION (default BuiltInSfxModule)
//
// The linker gives a COM-style image (code at offset 0x100 of its segment). The
// header of 32 bytes before it says the exact length in bytes 2-5, carries "ZSFX"
// at offset 28 (how the archiver knows its own extractor), and starts the program
// with CS = SS = the PSP's segment and IP = 0x100, as a COM program runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderSize = 32;
constexpr size_t kMaxModuleSize = 32751;  // the marker must start within the first 32790 bytes
constexpr size_t kMarkOffset = 28;
constexpr size_t kDualImageSize = 17418;  // the DOS image of the module for DOS and Linux

bool ReadFile(const char* path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const char* path, const std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void Put16(Bytes& b, size_t at, unsigned value) {
  b[at] = static_cast<uint8_t>(value);
  b[at + 1] = static_cast<uint8_t>(value >> 8);
}

unsigned Get16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

bool Contains(const Bytes& b, std::string_view text) {
  return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "sfx_image: %s\n", message.c_str());
  return 1;
}

// Every rule the archiver and the module rely on, checked on the finished bytes.
int CheckModule(const Bytes& module) {
  if (module.size() > kMaxModuleSize)
    return Fail("module of " + std::to_string(module.size()) + " bytes; at most " +
                std::to_string(kMaxModuleSize) + " fit before the archive's marker");
  if (module.size() < kHeaderSize || module[0] != 'M' || module[1] != 'Z')
    return Fail("no MZ header");
  const unsigned lastPage = Get16(module, 2), pages = Get16(module, 4);
  const size_t length = pages * 512 - (lastPage == 0 ? 0 : 512 - lastPage);
  if (lastPage >= 512 || length != module.size())
    return Fail("the header's length fields do not give the module's length");
  if (Get16(module, 8) * 16 != kHeaderSize) return Fail("header size field is wrong");
  if (std::string_view(reinterpret_cast<const char*>(module.data()) + kMarkOffset, 4) != "ZSFX")
    return Fail("no ZSFX mark at offset 28");
  // The archiver and the module take the first marker in the file as the archive's
  // start; a module holding one would hide the archive behind it.
  for (std::string_view marker : {std::string_view("Zab!"), std::string_view("QJ~^")})
    if (Contains(module, marker)) return Fail("the module holds the bytes \"" + std::string(marker) + "\"");
  return 0;
}

// The same rules for the module of DOS and Linux, whose DOS image (the length in
// its header) is the first 17,418 bytes.
int CheckDual(const Bytes& module) {
  if (module.size() > kMaxModuleSize)
    return Fail("module of " + std::to_string(module.size()) + " bytes; at most " +
                std::to_string(kMaxModuleSize) + " fit before the archive's marker");
  if (module.size() <= kDualImageSize || module[0] != 'M' || module[1] != 'Z' || module[2] != '\n')
    return Fail("not a module for DOS and Linux");
  if (std::string_view(reinterpret_cast<const char*>(module.data()) + kMarkOffset, 4) != "ZSFX")
    return Fail("no ZSFX mark at offset 28");
  for (std::string_view marker : {std::string_view("Zab!"), std::string_view("QJ~^")})
    if (Contains(module, marker))
      return Fail("the module holds the bytes \"" + std::string(marker) + "\"");
  return 0;
}

int MakeExe(const char* comPath, const char* exePath) {
  Bytes image;
  if (!ReadFile(comPath, image)) return Fail(std::string("cannot read ") + comPath);
  const size_t total = kHeaderSize + image.size();
  Bytes module(kHeaderSize, 0);
  module[0] = 'M';
  module[1] = 'Z';
  Put16(module, 2, static_cast<unsigned>(total % 512));          // bytes in the last page (0: full)
  Put16(module, 4, static_cast<unsigned>((total + 511) / 512));  // pages
  Put16(module, 6, 0);                                            // no relocations
  Put16(module, 8, kHeaderSize / 16);                             // header paragraphs
  // The C start-up puts the data segment (at most 64 KB) after the code and moves
  // the stack to its top: room for all of it beyond the loaded image.
  Put16(module, 10, 0x1000 + 0x20);  // minimum extra paragraphs
  Put16(module, 12, 0xFFFF);         // maximum extra paragraphs
  Put16(module, 14, 0xFFF0);         // SS: the PSP's segment
  Put16(module, 16, 0xFFFE);         // SP
  Put16(module, 18, 0);              // checksum
  Put16(module, 20, 0x0100);         // IP
  Put16(module, 22, 0xFFF0);         // CS: the PSP's segment, so the image runs at PSP:0100
  Put16(module, 24, 0x1C);           // (empty) relocation table
  Put16(module, 26, 0);              // overlay
  module[28] = 'Z';
  module[29] = 'S';
  module[30] = 'F';
  module[31] = 'X';
  module.insert(module.end(), image.begin(), image.end());
  if (int failed = CheckModule(module)) return failed;
  if (!WriteFile(exePath, std::string_view(reinterpret_cast<const char*>(module.data()), module.size())))
    return Fail(std::string("cannot write ") + exePath);
  std::printf("sfx_image: %s: %zu bytes\n", exePath, module.size());
  return 0;
}

// ---- The module for DOS and Linux ---------------------------------------------------
//
// One file that DOS runs as an EXE and a POSIX shell runs as a script. The DOS
// image is 17,418 bytes long: bytes 2-5 of the header are then 0A 00 23 00, so the
// shell's line 1 is "MZ" (one "not found" line on standard error) and line 2, which
// holds the rest of the header, starts with "#" and is a comment up to the LF that
// begins the script. The script follows the header, then the DOS program (at a
// paragraph boundary), zeros up to 17,418 bytes, and after the DOS image (which is
// all that DOS loads) the static Linux program. The script copies the program into
// a private temporary file, runs it on its own file and removes it on every way out.


std::string DualScript(size_t programOffset, size_t programSize) {
  // Quoted throughout, no eval: any file name and directory is safe. The traps are
  // set before the first temporary file exists, so that an interrupt or the end
  // removes it whenever it comes. The program run without arguments only exits 0,
  // which tells whether the place lets it run (a noexec mount does not). A shell
  // runs a file the kernel refuses as a script of its own: the system is checked
  // first and the copy's size before it is run, so that no shell ever reads the
  // program's bytes as commands.
  const std::string size = std::to_string(programSize);
  std::string script =
      "\n"
      "z=$0\n"
      "t=\n"
      "trap '[ -z \"$t\" ] || rm -f \"$t\"' 0\n"
      "trap 'exit 1' 1 2 3 13 15\n"
      "case $(uname -sm 2>/dev/null) in\n"
      "'Linux x86_64') ;;\n"
      "*) echo \"$z: the extractor is a program for Linux on x86-64\" >&2; exit 1;;\n"
      "esac\n"
      "for d in \"${TMPDIR:-}\" /tmp /dev/shm \"${HOME:-}\"; do\n"
      "[ -d \"$d\" ] || continue\n"
      "t=$(mktemp \"$d/zabsfx.XXXXXX\" 2>/dev/null) || continue\n"
      "if tail -c +" + std::to_string(programOffset + 1) + " <\"$z\" 2>/dev/null | head -c " + size +
      " >\"$t\" && [ $(wc -c <\"$t\") = " + size + " ] && chmod 700 \"$t\" && \"$t\" 2>/dev/null\n"
      "then\n"
      "\"$t\" \"$z\" \"$@\"\n"
      "exit $?\n"
      "fi\n"
      "rm -f \"$t\"\n"
      "t=\n"
      "done\n"
      "echo \"$z: cannot run the extractor: no place in \\$TMPDIR, /tmp, /dev/shm or \\$HOME"
      " lets a program run\" >&2\n"
      "exit 1\n";
  return script;
}

uint64_t Get64(const Bytes& b, size_t at) {
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = value << 8 | b[at + i];
  return value;
}

// The program without what only linkers and debuggers read: the section headers
// and everything after the last byte a loadable segment takes from the file. The
// kernel runs an ELF program from its program headers alone.
bool TrimProgram(Bytes& program) {
  if (program.size() < 64 || program[0] != 0x7F || program[1] != 'E' || program[2] != 'L' ||
      program[3] != 'F' || program[4] != 2 || program[5] != 1)
    return false;
  const uint64_t phoff = Get64(program, 0x20);
  const unsigned phentsize = Get16(program, 0x36), phnum = Get16(program, 0x38);
  uint64_t end = phoff + uint64_t{phentsize} * phnum;
  if (phentsize < 56 || end > program.size()) return false;
  for (unsigned i = 0; i < phnum; i++) {
    const size_t at = static_cast<size_t>(phoff) + size_t{i} * phentsize;
    const uint64_t offset = Get64(program, at + 8), fileSize = Get64(program, at + 32);
    if (offset + fileSize > program.size()) return false;
    end = std::max(end, offset + fileSize);
  }
  program.resize(static_cast<size_t>(end));
  for (size_t at = 0x28; at < 0x30; at++) program[at] = 0;  // e_shoff
  Put16(program, 0x3C, 0);                                  // e_shnum
  Put16(program, 0x3E, 0);                                  // e_shstrndx
  return true;
}

int MakeDual(const char* comPath, const char* elfPath, const char* exePath) {
  Bytes image, program;
  if (!ReadFile(comPath, image)) return Fail(std::string("cannot read ") + comPath);
  if (!ReadFile(elfPath, program)) return Fail(std::string("cannot read ") + elfPath);
  if (!TrimProgram(program)) return Fail(std::string(elfPath) + " is not a 64-bit ELF program");
  const std::string script = DualScript(kDualImageSize, program.size());
  const size_t dosOffset = (kHeaderSize + script.size() + 15) / 16 * 16;
  const size_t used = dosOffset + image.size();
  std::printf(
      "sfx_image: DOS image %zu of %zu bytes: header %zu, script %zu, padding %zu, "
      "DOS program %zu; Linux program %zu\n",
      used, kDualImageSize, kHeaderSize, script.size(), dosOffset - kHeaderSize - script.size(),
      image.size(), program.size());
  if (used > kDualImageSize)
    return Fail("header, script and DOS program take " + std::to_string(used) + " bytes; " +
                std::to_string(kDualImageSize) + " fit");
  Bytes module(kHeaderSize, 0);
  module[0] = 'M';
  module[1] = 'Z';
  Put16(module, 2, kDualImageSize % 512);
  Put16(module, 4, (kDualImageSize + 511) / 512);
  Put16(module, 6, 0);
  Put16(module, 8, static_cast<unsigned>(dosOffset / 16));
  Put16(module, 10, 0x1000 + 0x20);
  Put16(module, 12, 0xFFFF);
  Put16(module, 14, 0xFFF0);
  Put16(module, 16, 0xFFFE);
  Put16(module, 18, 0);
  Put16(module, 20, 0x0100);
  Put16(module, 22, 0xFFF0);
  Put16(module, 24, 0x1C);
  Put16(module, 26, 0);
  module[28] = 'Z';
  module[29] = 'S';
  module[30] = 'F';
  module[31] = 'X';
  if (module[2] != '\n' || module[3] != 0 || module[4] != '#' || module[5] != 0)
    return Fail("the length fields are not the shell's line break and comment");
  // No NUL before the first LF (a shell would take the file for a binary) and no
  // LF in the rest of the header (it would end the comment).
  if (std::find(module.begin() + 3, module.end(), '\n') != module.end())
    return Fail("an LF inside the header would end the shell's comment line");
  module.insert(module.end(), script.begin(), script.end());
  module.resize(dosOffset, 0);
  module.insert(module.end(), image.begin(), image.end());
  module.resize(kDualImageSize, 0);
  module.insert(module.end(), program.begin(), program.end());
  if (int failed = CheckDual(module)) return failed;
  const std::string_view bytes(reinterpret_cast<const char*>(module.data()), module.size());
  if (!WriteFile(exePath, bytes)) return Fail(std::string("cannot write ") + exePath);
  std::printf("sfx_image: %s: %zu bytes\n", exePath, module.size());
  return 0;
}

int Embed(const char* exePath, const char* cppPath, const std::string& function) {
  Bytes module;
  if (!ReadFile(exePath, module)) return Fail(std::string("cannot read ") + exePath);
  const bool dual = module.size() > kDualImageSize && module[2] == '\n';
  if (int failed = dual ? CheckDual(module) : CheckModule(module)) return failed;
  std::string text =
      "// Generated by sfx_image from the module built in sfx/: do not edit.\n"
      "#include \"commands/sfx_module.h\"\n\n"
      "namespace zab {\nnamespace {\n\nconstexpr uint8_t kModule[] = {";
  for (size_t i = 0; i < module.size(); i++) {
    if (i % 16 == 0) text += "\n   ";
    char byte[8];
    std::snprintf(byte, sizeof byte, " %u,", module[i]);
    text += byte;
  }
  text +=
      "\n};\n\n}  // namespace\n\n"
      "std::span<const uint8_t> " + function + "() { return {kModule, sizeof kModule}; }\n\n"
      "}  // namespace zab\n";
  if (!WriteFile(cppPath, text)) return Fail(std::string("cannot write ") + cppPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "exe") return MakeExe(argv[2], argv[3]);
  if (argc == 5 && std::string_view(argv[1]) == "dual") return MakeDual(argv[2], argv[3], argv[4]);
  if ((argc == 4 || argc == 5) && std::string_view(argv[1]) == "embed")
    return Embed(argv[2], argv[3], argc == 5 ? argv[4] : "BuiltInSfxModule");
  std::fprintf(stderr,
               "usage: sfx_image exe IMAGE.COM MODULE.EXE | "
               "dual IMAGE.COM PROGRAM.ELF MODULE.EXE | embed MODULE.EXE OUT.cpp [FUNCTION]\n");
  return 2;
}
