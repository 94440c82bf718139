#pragma once
// The application's commands as a service on the session bus (never the system bus): owns the
// definition's well-known name, answers each method call by performing the command of the
// registry's class, as the command line does, and sends the reply to the caller that asked.
//
//   BusServiceSettings settings;               // five quiet minutes, eight workers
//   return runBusService(definition, CommandRegistry::shared(), settings, std::cerr);
//
// Calls are read on one thread, which owns the connection, and performed by a bounded pool of
// workers, so that a slow command (a fetch) never holds up another caller's. A call whose
// arguments do not fit the method (a wrong signature, an unknown option, a value that the value
// table (BusValues.h) refuses) is answered with org.freedesktop.DBus.Error.InvalidArgs and
// reaches no command. Introspect replies with the interface made from the scripting definition.
//
// The service leaves the bus after a quiet period without calls, on SIGTERM or SIGINT, and when
// the bus goes away; before it leaves it gives up the name, so that the next call starts a new
// one, and answers every call that reached it.

#include <iosfwd>
#include <string_view>

#include "host/bus/BusDefinition.h"
#include "host/scripting/CommandRegistry.h"

namespace tarn {

struct BusServiceSettings {
  double quietSeconds = 300;  // 0: no quiet period; leave only on a signal
  unsigned workers = 8;
};

// Exit status when the service cannot start: no session bus, or its name owned already.
inline constexpr int exitUnavailable = 69;

// Serves until it leaves: 0; exitUnavailable, with one line on `err` that says why, when it
// cannot start. `program` prefixes that line.
int runBusService(const BusDefinition& definition, const CommandRegistry& registry,
                  const BusServiceSettings& settings, std::string_view program, std::ostream& err);

}  // namespace tarn
