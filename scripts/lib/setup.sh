# Sourced by the other scripts: installs the Debian packages that are missing and configures a
# build folder once, so that every later run is an incremental build.
#   TARN_JOBS=N     at most N jobs at once for builds, tests and fuzz targets (default: every core)
#   TARN_WERROR=OFF warnings do not fail the build (they do by default; for a newer compiler
#                   with warnings of its own)

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

base_packages=(cmake g++ ninja-build pkg-config libicu-dev libcurl4-openssl-dev zlib1g-dev libssl-dev
  libfast-float-dev libfmt-dev libcli11-dev libgtest-dev libgmock-dev libcpp-httplib-dev man-db dpkg-dev file python3
  libsystemd-dev dbus-daemon python3-dbus libglib2.0-bin systemd)
# libsystemd-dev is sd-bus, for tarn bus; the bus tests start their own bus with dbus-daemon's
# dbus-run-session and call it with clients no one here wrote: Python's dbus, gdbus
# (libglib2.0-bin) and busctl (systemd).
# The format check of .ci/run: Debian's clang-format, the version the tree is formatted with.
format_packages=(clang-format)
# The sanitizer build uses g++'s own sanitizers; llvm gives the symbolizer for readable reports.
sanitizer_packages=(llvm)
fuzz_packages=(clang libclang-rt-14-dev llvm)
# The peers of the whole-process benchmark too: yajl's json_reformat, jq, gojq and python3; and
# valgrind, whose callgrind counts the instructions of a benchmark (README: changing the reader).
bench_packages=(libbenchmark-dev rapidjson-dev nlohmann-json3-dev libboost-json1.81-dev libsimdjson-dev
  yajl-tools jq gojq python3 valgrind)

ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

jobs=${TARN_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "TARN_JOBS must be a positive number" >&2; exit 64; }

# configure_build DIR [CMAKE ARGS...]: configures DIR unless it already is; TARN_WERROR (ON
# unless set) is applied either way, so that every script builds a folder alike.
configure_build() {
  local dir=$1
  shift
  local options=(-DTARN_WERROR="${TARN_WERROR:-ON}")
  if [ -f "$dir/build.ninja" ]; then
    cmake "$dir" "${options[@]}" >/dev/null
    return 0
  fi
  cmake -S "$root" -B "$dir" -G Ninja "$@" "${options[@]}" >&2
}

# build DIR [TARGETS...]: an incremental build of DIR with at most $jobs jobs.
build() {
  local dir=$1
  shift
  cmake --build "$dir" -j "$jobs" ${1:+--target "$@"}
}
