#!/usr/bin/env bash
# Installs the Debian packages that KORVANE needs, by purpose:
#   run    the libraries the application and korvane-cli load (enough for the relocatable package)
#   build  the compiler, CMake and the -dev packages, help2man for the manual page, Open MPI
#          (korvane-batch-mpi is built where it is found)
#   test   GoogleTest, the format check, the desktop entry validator, the X tools of the
#          screenshot, fonts, mpirun for korvane-batch-mpi's tests
#   bench  the benchmarks' peers and measuring tools
#   fuzz   clang and its libFuzzer runtime (fuzz/run.sh)
#   all    every set above
#
#   scripts/install-deps.sh [--list] [SET...]   default: build run (build from source and start)
#
# With --list it only prints the packages of the sets, one per line. Idempotent: when every
# package is installed it only checks and returns.
set -euo pipefail

usage() {
  echo "usage: scripts/install-deps.sh [--list] [run|build|test|bench|fuzz|all]..." >&2
  exit 2
}

RUN_PACKAGES=(
  libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins
  libicu72 libsqlite3-0 libgmp10 libgmpxx4ldbl libssl3 libpoppler126
)
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libgmp-dev libicu-dev libssl-dev libpoppler-private-dev libcli11-dev
  help2man
  libopenmpi-dev openmpi-bin
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  git clang-format desktop-file-utils man-db
  xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core fonts-noto-core
  openmpi-bin
)
BENCH_PACKAGES=(python3 poppler-utils sqlite3 time hyperfine coreutils)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

list_only=0
sets=()
for arg in "$@"; do
  case "$arg" in
    --list) list_only=1 ;;
    run | build | test | bench | fuzz) sets+=("$arg") ;;
    all) sets+=(run build test bench fuzz) ;;
    -h | --help) usage ;;
    *) echo "install-deps: unknown set '$arg'" >&2; usage ;;
  esac
done
[ ${#sets[@]} -eq 0 ] && sets=(build run)

packages=()
for s in "${sets[@]}"; do
  case "$s" in
    run) packages+=("${RUN_PACKAGES[@]}") ;;
    build) packages+=("${BUILD_PACKAGES[@]}") ;;
    test) packages+=("${TEST_PACKAGES[@]}") ;;
    bench) packages+=("${BENCH_PACKAGES[@]}") ;;
    fuzz) packages+=("${FUZZ_PACKAGES[@]}") ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

if [ $list_only = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One query for all of them: a package dpkg does not know at all is simply not listed.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' | sort -u)
mapfile -t missing < <(comm -23 <(printf '%s\n' "${packages[@]}") <(printf '%s\n' "${installed[@]}"))

label=$(printf '%s\n' "${sets[@]}" | sort -u | paste -sd' ')
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps ($label): all ${#packages[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi

echo "install-deps ($label): installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
