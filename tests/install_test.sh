#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a consumer would: the files in place
# and nothing more, every installed header compiling on its own, tests/consumer built with
# find_package(Tarn) and with pkg-config and run, and the installed tarn command run.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION LIBDIR
set -euo pipefail
build=$1 source=$2 version=$3 libdir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect NAME EXPECTED ACTUAL
expect() {
  [ "$2" = "$3" ] || fail "$1: expected
$2
--- got
$3"
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  exit 1
}

# The installed files: each one that a user or consumer needs, and nothing of the tests or
# benchmarks, nor the libraries that only the command uses.
for file in bin/tarn share/man/man1/tarn.1.gz share/tarn/Tarn.sdef share/tarn/Tarn.entitlements \
  include/tarn/values/Value.h include/tarn/values/Decimal.h include/tarn/JSON3/TarnJsonParser.h \
  include/tarn/JSON3/TarnJsonWriter.h include/tarn/platform/SystemLog.h \
  include/tarn/platform/AssertionHandler.h include/tarn/platform/MemoryCache.h \
  include/tarn/platform/ClassRegistry.h include/tarn/platform/Version.h "$libdir/pkgconfig/tarn.pc" \
  "$libdir/cmake/Tarn/TarnConfig.cmake" "$libdir/cmake/Tarn/TarnConfigVersion.cmake"; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
expect "programs installed" "tarn" "$(ls "$prefix/bin")"
expect "libraries installed" "libtarn_json.a libtarn_platform.a libtarn_values.a" \
  "$(cd "$prefix/$libdir" && echo *.a)"
expect "files in share/" "dbus-1 man tarn" "$(ls "$prefix/share" | xargs)"
# Only public headers: the internals in detail/, impl/, grammar/ and reading/, and the hash the
# sources share, stay with the sources.
expect "internal headers installed" "" \
  "$(cd "$prefix/include" && find . -path '*/detail/*' -o -path '*/impl/*' -o -path '*/grammar/*' \
    -o -path '*/reading/*' -o -name ByteHash.h)"

# Each header compiles on its own, its includes found in the installed tree alone.
headers=0
while IFS= read -r header; do
  headers=$((headers + 1))
  { c++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$prefix/include/tarn" \
      -include "$header" -x c++ /dev/null || echo "does not compile alone: $header"; } \
    >"$work/header$headers.log" 2>&1 &
done < <(find "$prefix/include" -name '*.h')
wait
cat "$work"/header*.log >"$work/headers.log"
[ ! -s "$work/headers.log" ] || fail "installed headers: $(cat "$work/headers.log")"

document='{"name":"Ann","tags":["x",true,null,[]],"n":[12345678901234567890123,0.25,-7],"e":{},"u":"\u00e9\n"}'
written='{
  "name": "Ann",
  "tags": [
    "x",
    true,
    null,
    [
    ]
  ],
  "n": [
    12345678901234567890123,
    0.25,
    -7
  ],
  "e": {
  },
  "u": "é\n"
}'"
(tarn $version)"

# run_consumer NAME PROGRAM: a document read and written back; one that cannot be read fails
# after the reader's log line.
run_consumer() {
  local name=$1 program=$2 out status
  out=$(printf '%s' "$document" | "$program" 2>"$work/stderr") || fail "$name: exit status $?"
  expect "$name: document written back" "$written" "$out"
  status=0
  printf '[1,' | "$program" >/dev/null 2>"$work/stderr" || status=$?
  expect "$name: exit status for [1," 1 "$status"
  grep -q -- ' tarn_consumer\[[0-9]*:[0-9]*\] -JSONValue failed. Error is: Unexpected end of input$' \
    "$work/stderr" ||
    fail "$name: no reader's log line for [1,; stderr: $(cat "$work/stderr")"
}

# The consumer through find_package(Tarn); it must find this prefix's package, not another one.
if cmake -S "$source/tests/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
  expect "Tarn_DIR" "$prefix/$libdir/cmake/Tarn" \
    "$(sed -n 's/^Tarn_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")"
  run_consumer "find_package consumer" "$work/consumer/tarn_consumer"
else
  fail "find_package consumer does not build: $(cat "$work/consumer.log")"
fi

# The same consumer through pkg-config, with no other .pc files in sight.
if flags=$(PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs tarn) &&
  c++ -std=c++20 ${CXXFLAGS:-} -o "$work/pc_consumer" "$source/tests/consumer/main.cpp" $flags \
    ${LDFLAGS:-} >"$work/pc.log" 2>&1; then
  run_consumer "pkg-config consumer" "$work/pc_consumer"
else
  fail "pkg-config consumer does not build: ${flags:-no flags} $(cat "$work/pc.log" 2>/dev/null)"
fi
expect "pkg-config version" "$version" \
  "$(PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" pkg-config --modversion tarn)"

# The installed command runs from the prefix.
expect "tarn --version" "tarn $version" "$("$prefix/bin/tarn" --version)"
expect "tarn make" "[
  1
]" "$("$prefix/bin/tarn" -q make '{1}')"

if ((failures)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "installed package: every check passed"
