#!/usr/bin/env bash
# Builds the Debian package of the build with CPack into a temporary folder and checks what dpkg
# would see: the libraries tarn and its modules link declared as dependencies, every file
# under /usr, the fetch module where tarn finds it, the command stripped, tarn.pc naming /usr,
# and the session bus files, which dpkg installs and removes with the package.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

(cd "$build" && cpack --config CPackConfig.cmake -B "$work" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$work"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "FAILED: cpack made ${debs[*]}" >&2
  exit 1
}
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
for library in libicu libcurl libssl libstdc++6; do
  [[ ", $depends" == *", $library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
outside=$(grep -v -e '^\./$' -e '^\./usr/' "$work/files" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
! grep -q '^\./usr/local/' "$work/files" || fail "files under /usr/local"
for file in ./usr/bin/tarn ./usr/share/man/man1/tarn.1.gz ./usr/include/tarn/JSON3/TarnJsonParser.h; do
  grep -qxF "$file" "$work/files" || fail "not in the package: $file"
done

dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/tarn" | grep -q ', stripped' || fail "tarn is not stripped"
# The installed tarn finds its fetch module: a fetch of a malformed URL fails only as a fetch.
grep -q '^\./usr/lib/.*tarn/tarn-fetch\.so$' "$work/files" || fail "not in the package: the fetch module"
fetchLog=$("$work/root/usr/bin/tarn" fetch not-a-url 2>&1 >/dev/null)
[[ "$fetchLog" != *"fetch module"* ]] || fail "the installed tarn cannot load its fetch module: $fetchLog"
pc=$(find "$work/root" -name tarn.pc)
grep -qx 'prefix=/usr' "$pc" || fail "tarn.pc: $(head -n 1 "$pc")"

# The session bus finds the service and its interface where Debian keeps them, the activation
# file starting the installed tarn; the bus module sits beside the fetch module.
bus_files=(./usr/share/dbus-1/services/org.tarn.Tarn1.service
  ./usr/share/dbus-1/interfaces/org.tarn.Tarn1.xml)
for file in "${bus_files[@]}"; do
  grep -qxF "$file" "$work/files" || fail "not in the package: $file"
done
grep -q '^\./usr/lib/.*tarn/tarn-bus\.so$' "$work/files" || fail "not in the package: the bus module"
grep -qx 'Exec=/usr/bin/tarn -q bus' "$work/root/usr/share/dbus-1/services/org.tarn.Tarn1.service" ||
  fail "the activation file does not start /usr/bin/tarn"
[[ ", $depends" == *", libsystemd0"* ]] || fail "Depends lacks libsystemd0: $depends"

# dpkg installs and removes the package (into a root of its own, not this machine's): the
# bus files come with it and go with it.
dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
dpkg_in_root() { dpkg --root="$dpkg_root" --force-depends --force-script-chrootless "$@"; }
if dpkg_in_root -i "$deb" >"$work/dpkg.log" 2>&1; then
  for file in "${bus_files[@]}"; do
    [ -f "$dpkg_root/$file" ] || fail "dpkg -i did not install $file"
  done
  dpkg_in_root -r tarn >>"$work/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg.log")"
  for file in "${bus_files[@]}"; do
    [ ! -e "$dpkg_root/$file" ] || fail "dpkg -r left $file behind"
  done
else
  fail "dpkg -i: $(cat "$work/dpkg.log")"
fi

if ((failures)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "package $(basename "$deb"): Depends: $depends"
