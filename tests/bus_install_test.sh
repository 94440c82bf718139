#!/usr/bin/env bash
# Installs the build into a temporary prefix and lets a session bus of its own start the
# installed tarn, as a user's bus does: the bus module, the interface file and the activation
# file in place, the activation file naming the installed command, and then every call of
# bus_test.py's Calls answered by a tarn that nobody started by hand.
#   bus_install_test.sh BUILD_DIR SOURCE_DIR LIBDIR DEBIAN_PYTHON
set -euo pipefail
build=$1 source=$2 libdir=$3 python=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  exit 1
}
for file in "$libdir/tarn/tarn-bus.so" share/dbus-1/interfaces/org.tarn.Tarn1.xml \
  share/dbus-1/services/org.tarn.Tarn1.service; do
  [ -f "$prefix/$file" ] || { echo "FAILED: not installed: $file" >&2; exit 1; }
done
exec_line=$(grep '^Exec=' "$prefix/share/dbus-1/services/org.tarn.Tarn1.service")
[ "$exec_line" = "Exec=$prefix/bin/tarn -q bus" ] || {
  echo "FAILED: the activation file says $exec_line" >&2
  exit 1
}
XDG_DATA_DIRS=$prefix/share dbus-run-session -- "$python" "$source/tests/bus_test.py" \
  "$prefix/bin/tarn" "$source" Calls
