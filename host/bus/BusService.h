#pragma once
// The application's commands as a service on the session bus (never the system bus): owns the
// definition's well-known name, answers each method call by performing the command of the
// registry's class, as the command line does, and sends the reply to the caller that asked.
//
//   BusServiceSettings settings;               // five quiet minutes, eight workers
//   return runBusService(definition, CommandRegistry::shared(), settings, std::cerr);
//
// Calls are taken on one thread, which owns the connection, and read and performed by bounded
// pools of workers: one for quick calls, and one of its own for the methods that wait on the
// outside (a fetch), so that no quick call waits behind them. A call whose arguments do not fit
// the method (a wrong signature, an unknown option, a value that the value table (BusValues.h)
// refuses) is answered with org.freedesktop.DBus.Error.InvalidArgs and reaches no command.
// Introspect replies with the interface made from the scripting definition. No method takes a
// unix fd, so none is accepted.
//
// A call that finds its pool's workers busy waits, unless maximumWaitingCalls wait already or
// the service's resident memory has passed maximumMemoryBytes: it is then answered at once with
// org.freedesktop.DBus.Error.LimitsExceeded, as is a call that memory cannot hold. A caller
// that leaves the bus takes its calls with it: those not begun are dropped, a running fetch
// is stopped. Once no call is left, the heap gives its free memory back to the system.
//
// The service leaves the bus after a quiet period without calls and on SIGTERM or SIGINT: it
// gives up the name first, so that the next call starts a new one, stops the fetches in flight,
// answers what it can within leavingSeconds (a call not begun by then gets
// org.freedesktop.DBus.Error.NoServer) and exits 0; a second SIGTERM or SIGINT leaves at once.
// A lost bus connection is a log line and exitUnavailable.

#include <iosfwd>
#include <string_view>

#include "host/bus/BusDefinition.h"
#include "host/scripting/CommandRegistry.h"

namespace tarn {

struct BusServiceSettings {
  double quietSeconds = 300;  // 0: no quiet period; leave only on a signal
  unsigned workers = 8;       // for quick calls, and as many again for those that wait outside
  size_t maximumWaitingCalls = 4096;
  size_t maximumMemoryBytes = size_t(1) << 30;
  double leavingSeconds = 3;
};

// Exit status when the service cannot start (no session bus, its name owned already) or loses
// the bus.
inline constexpr int exitUnavailable = 69;
// Exit status when the service cannot start its workers (no thread can be made).
inline constexpr int exitNoThreads = 71;

// Serves until it leaves: 0; exitUnavailable or exitNoThreads, with one line on `err` that says
// why, when it cannot start, and exitUnavailable when it loses the bus. `program` prefixes the
// line.
int runBusService(const BusDefinition& definition, const CommandRegistry& registry,
                  const BusServiceSettings& settings, std::string_view program, std::ostream& err);

}  // namespace tarn
