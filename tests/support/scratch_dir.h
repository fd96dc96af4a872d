// A scratch directory for one test: made fresh under the system's temporary
// directory, removed with everything in it when the object goes (read-only
// files and directories included).
//
//   ScratchDir scratch{"fatal"};           // /tmp/zab-fatal-XXXXXX
//   ScratchDir work{"dispatch", ScratchDir::kEnter};  // also the working directory
//
// A fixture holds one as a member, so that it exists from before SetUp to after
// TearDown. With kEnter the working directory is the scratch directory meanwhile
// and the previous one comes back first when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zab::test {

class ScratchDir {
 public:
  enum Mode { kStay, kEnter };

  explicit ScratchDir(const std::string& label, Mode mode = kStay) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("zab-" + label + "-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch directory from " + pattern);
    dir_ = name.data();
    if (mode == kEnter) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(dir_);
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    // Write permission first, so that read-only files and directories can go.
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink())
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, without a trailing "/".
  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::filesystem::path previous_;  // empty unless entered
};

}  // namespace zab::test
