# Sourced by scripts/zab and scripts/test: installs what the build needs
# (Debian 12 packages, checked with dpkg first so that a warm run is instant).
zab_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
zab_jobs=$(nproc 2>/dev/null || echo 2)

zab_install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
  fi
}

# bcc, bin86 and elks-libc build the self-extractor module (a 16-bit DOS program
# that zab carries).
zab_build_packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev bcc bin86 elks-libc)
# What the tests run besides zab: tmux for the terminal tests, the sanitizer
# runtime, dosbox and busybox (its sh) for the self-extractors, python3 for the damaged-archive run,
# man and groff for the manual page check, and the host's archivers that the
# shell runs for ZIP, ARJ and LHA archives (lhasa provides lha).
zab_test_packages=(tmux libclang-rt-14-dev dosbox busybox python3 man-db groff-base zip unzip arj lhasa)

# zab_build <dir> [cmake options...]
zab_build() {
  local dir=$1
  shift
  cmake -S "$zab_root" -B "$zab_root/$dir" -G Ninja -Wno-dev "$@" >/dev/null &&
    cmake --build "$zab_root/$dir" -j "$zab_jobs"
}
