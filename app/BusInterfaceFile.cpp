// Prints the interface file of Tarn's bus service, which the build installs as
// share/dbus-1/interfaces/org.tarn.Tarn1.xml: made from the same scripting definition as the
// command line and the service's own Introspect reply, so that none of them drifts.
#include <cstdio>

#include "app/BusNames.h"
#include "host/bus/BusInterface.h"

int main() {
  const std::string xml = tarn::busInterfaceFile(tarn::busDefinition());
  return std::fwrite(xml.data(), 1, xml.size(), stdout) == xml.size() ? 0 : 74;
}
