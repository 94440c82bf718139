#include "host/bus/BusService.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/bus/BusInterface.h"
#include "host/bus/BusValues.h"
#include "host/codec/DescriptorText.h"
#include "host/scripting/ScriptRunner.h"
#include "host/scripting/ScriptStatement.h"
#include "platform/SystemLog.h"

namespace tarn {

namespace {

constexpr std::string_view introspectable = "org.freedesktop.DBus.Introspectable";

constexpr const char* limitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr const char* noServer = "org.freedesktop.DBus.Error.NoServer";

// One call on its way: taken on the bus's thread, read and performed by a worker, answered on
// the bus's thread again. Only one thread works on it at a time; the queues hand it over.
struct Call {
  sd_bus_message* message = nullptr;  // a reference of its own, dropped once answered
  const BusMethodDefinition* method = nullptr;
  const CommandDefinition* command = nullptr;
  std::string sender;
  std::stop_source stop;
  bool callerLeft = false;     // no one waits for the reply: a worker does not begin it
  bool begun = false;          // taken by a worker
  bool argumentsRead = false;  // the worker touches the message no more until it is answered
  ScriptResult reply;
  std::string errorName;  // when set, the call is answered with this error instead
  std::string errorMessage;
};

// "(v value)" or "(s url, a{sv} options)": how a refusal names what the method takes.
std::string takes(const BusMethodDefinition& method, const CommandDefinition& command) {
  std::string text = "(" + std::string(busTypeOf(command.directParameterType)) + " " +
                     std::string(method.parameterName);
  if (!command.arguments.empty()) text += ", a{sv} " + std::string(method.optionsName);
  return text + ")";
}

// The process's resident memory, from /proc/self/statm; 0 when it cannot be read.
size_t residentBytes() {
  static const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  char text[128];
  const ssize_t got = statm < 0 ? -1 : pread(statm, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  unsigned long long pages = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &pages, &resident) != 2) return 0;
  return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// The session bus as sd_bus_open_user finds it, without unix fd passing: no method takes one,
// and a call that carried some would keep them open until it was answered.
int openSessionBus(sd_bus** bus) {
  std::string address;
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (given && *given) {
    address = given;
  } else if (runtime && *runtime) {
    address = "unix:path=" + std::string(runtime) + "/bus";
  } else {
    return -ENOMEDIUM;
  }
  int status = sd_bus_new(bus);
  if (status >= 0) status = sd_bus_set_address(*bus, address.c_str());
  if (status >= 0) status = sd_bus_set_bus_client(*bus, true);
  if (status >= 0) status = sd_bus_negotiate_fds(*bus, false);
  if (status >= 0) status = sd_bus_start(*bus);
  return status;
}

std::string names(const std::vector<std::string_view>& all) {
  std::string text;
  for (std::string_view name : all) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// "options["timeLimit"]: takes a number, not "soon"", or the check's own text; empty for text
// holding a lone surrogate, which is no text the bus can carry.
std::string optionProblem(const std::string& what, const ArgumentDefinition& argument,
                          const Descriptor& given, const ArgumentRefusal& refusal) {
  switch (refusal.reason) {
    case ArgumentRefusal::Reason::wrongType: {
      const std::string_view busType = busOptionType(argument);
      return what + ": takes " + argumentTypeName(argument.type) +
             (busType == "v" ? "" : " (" + std::string(busType) + ")") + ", not " +
             descriptorText(given);
    }
    case ArgumentRefusal::Reason::loneSurrogate: return {};
    case ArgumentRefusal::Reason::refusedByCheck: break;
  }
  return what + ": " + refusal.problem;
}

// The named arguments of an a{sv} under their keys; nothing, with `problem` set, when one is
// unknown, given twice, of a type its argument does not take or refused by its check.
std::optional<std::map<std::string, Value>> readOptions(sd_bus_message* message,
                                                        const BusMethodDefinition& method,
                                                        const CommandDefinition& command,
                                                        std::string& problem) {
  std::map<std::string, Value> options;
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return std::nullopt;
  while (sd_bus_message_at_end(message, false) == 0) {
    const char* key = nullptr;
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") < 0 ||
        sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &key) < 0)
      return std::nullopt;
    const std::string what = std::string(method.optionsName) + "[\"" + key + "\"]";
    const ArgumentDefinition* argument = nullptr;
    std::vector<std::string_view> keys;
    for (const ArgumentDefinition& named : command.arguments) {
      if (named.key == key) argument = &named;
      keys.push_back(named.key);
    }
    if (!argument) {
      problem = what + ": no such option; the options are " + names(keys);
      return std::nullopt;
    }
    if (options.count(key)) {
      problem = what + ": given twice";
      return std::nullopt;
    }
    std::optional<Descriptor> value = readBusValue(message, what, problem);
    if (!value) return std::nullopt;
    std::variant<Value, ArgumentRefusal> taken = argument->take(*value);
    if (const ArgumentRefusal* refusal = std::get_if<ArgumentRefusal>(&taken)) {
      problem = optionProblem(what, *argument, *value, *refusal);
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(message) < 0) return std::nullopt;
    options.emplace(key, std::move(std::get<Value>(taken)));
  }
  if (sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return options;
}

// The call's statement; nothing, with `problem` set, when its arguments do not fit the method.
std::optional<ScriptStatement> readCall(sd_bus_message* message, const BusMethodDefinition& method,
                                        const CommandDefinition& command, std::string& problem) {
  const std::string expected = busCallSignature(command);
  const std::string_view signature = sd_bus_message_get_signature(message, true);
  const std::string_view withoutOptions = busTypeOf(command.directParameterType);
  if (signature != expected && signature != withoutOptions) {
    problem = "takes " + takes(method, command) + ", not (" + std::string(signature) + ")";
    return std::nullopt;
  }
  ScriptStatement statement;
  statement.command = &command;
  statement.directParameter = readBusValue(message, method.parameterName, problem);
  if (!statement.directParameter) return std::nullopt;
  if (signature == expected && !command.arguments.empty()) {
    std::optional<std::map<std::string, Value>> options =
        readOptions(message, method, command, problem);
    if (!options) return std::nullopt;
    statement.arguments = std::move(*options);
  }
  return statement;
}

// Runs a step of the event loop: nothing may leave an sd-bus or sd-event callback, and a step
// that memory cannot finish (a log line, a reply) is lost, not the process.
template <typename Step>
int withoutThrowing(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
  return 0;
}

// The calls of one kind waiting for a worker, and the workers that take them.
struct Pool {
  std::deque<std::shared_ptr<Call>> waiting;
  std::condition_variable wakeUp;
  std::vector<std::thread> threads;
  size_t busy = 0;
};

class Service {
 public:
  Service(const BusDefinition& definition, const CommandRegistry& registry,
          const BusServiceSettings& settings)
      : definition_(definition), registry_(registry), settings_(settings) {}

  ~Service() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& [sender, call] : inProgress_) call->stop.request_stop();
    }
    for (Pool* pool : {&quick_, &outside_}) {
      pool->wakeUp.notify_all();
      for (std::thread& worker : pool->threads) worker.join();
    }
    for (auto& [sender, call] : inProgress_) sd_bus_message_unref(call->message);
    for (sd_event_source* source :
         {quietTimer_, trimTimer_, leavingTimer_, doneSource_, terminateSource_, interruptSource_})
      sd_event_source_unref(source);
    sd_bus_slot_unref(ownerSlot_);
    sd_bus_slot_unref(disconnectSlot_);
    sd_bus_slot_unref(objectSlot_);
    sd_bus_flush_close_unref(bus_);
    sd_event_unref(event_);
    if (doneFd_ >= 0) close(doneFd_);
  }

  // Why the service cannot start, with the exit status in `status`; nothing once it owns its
  // name. The workers start first: a service that cannot make them never takes the name.
  std::optional<std::string> start(int& status) {
    status = exitNoThreads;
    if (std::optional<std::string> problem = startWorkers()) return problem;
    status = exitUnavailable;
    int result = openSessionBus(&bus_);
    if (result < 0) return sessionBusProblem(result);
    const std::string path(definition_.objectPath), name(definition_.busName);
    result = sd_bus_add_object(bus_, &objectSlot_, path.c_str(), onMessage, this);
    if (result < 0) return "cannot serve " + path + ": " + errorText(result);
    if (std::optional<std::string> problem = prepareEvents()) return problem;
    result = sd_bus_request_name(bus_, name.c_str(), 0);
    if (result == -EEXIST)
      return name + " is owned already on the session bus (another service answers it)";
    if (result < 0) return "cannot own " + name + " on the session bus: " + errorText(result);
    armQuietTimer();
    status = 0;
    return std::nullopt;
  }

  int run() {
    sd_event_loop(event_);
    return exitStatus_;
  }

 private:
  static std::string errorText(int status) { return std::strerror(-status); }

  // Where sd-bus looked for the session bus, and what to do where a session has none.
  static std::string sessionBusProblem(int status) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
      return "cannot connect to the session bus at " + std::string(address) +
             " (DBUS_SESSION_BUS_ADDRESS): " + errorText(status);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string lookedAt =
        runtime && *runtime
            ? "DBUS_SESSION_BUS_ADDRESS is not set and there is no bus at " + std::string(runtime) +
                  "/bus"
            : std::string("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");
    return "cannot connect to the session bus: " + errorText(status) + " (" + lookedAt +
           "; where no session has a bus, as over ssh or in a container, run it under "
           "dbus-run-session, which starts one for it and its clients)";
  }

  std::optional<std::string> startWorkers() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The workers start with the signals blocked, so that only the event loop takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
      for (Pool* pool : {&quick_, &outside_})
        for (unsigned i = 0; i < std::max(1u, settings_.workers); ++i)
          pool->threads.emplace_back([this, pool] { work(*pool); });
    } catch (const std::system_error& error) {
      return std::string("cannot start its workers: ") + std::strerror(error.code().value());
    }
    return std::nullopt;
  }

  std::optional<std::string> prepareEvents() {
    int status = sd_event_new(&event_);
    if (status >= 0) status = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
    // A lost connection is told by the Disconnected signal below, not by an exit of the loop.
    if (status >= 0) status = sd_bus_set_exit_on_disconnect(bus_, false);
    if (status >= 0)
      status = sd_event_add_signal(event_, &terminateSource_, SIGTERM, onSignal, this);
    if (status >= 0)
      status = sd_event_add_signal(event_, &interruptSource_, SIGINT, onSignal, this);
    // A signal goes before the bus's messages, which a flood of large calls keeps coming.
    for (sd_event_source* source : {terminateSource_, interruptSource_})
      if (status >= 0) status = sd_event_source_set_priority(source, SD_EVENT_PRIORITY_IMPORTANT);
    doneFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (doneFd_ < 0 && status >= 0) status = -errno;
    if (status >= 0) status = sd_event_add_io(event_, &doneSource_, doneFd_, EPOLLIN, onDone, this);
    if (status >= 0 && settings_.quietSeconds > 0)
      status = sd_event_add_time_relative(event_, &quietTimer_, CLOCK_MONOTONIC, quietPeriod(), 0,
                                          onQuiet, this);
    if (status >= 0)
      status = sd_event_add_time_relative(event_, &trimTimer_, CLOCK_MONOTONIC, trimDelay, 0,
                                          onTrim, this);
    if (status >= 0) status = sd_event_source_set_enabled(trimTimer_, SD_EVENT_OFF);
    // The bus daemon tells of every name whose owner changes: a caller that leaves loses its
    // unique name.
    if (status >= 0)
      status =
          sd_bus_match_signal(bus_, &ownerSlot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameOwnerChanged", onOwnerChanged, this);
    if (status >= 0)
      status =
          sd_bus_match_signal(bus_, &disconnectSlot_, nullptr, "/org/freedesktop/DBus/Local",
                              "org.freedesktop.DBus.Local", "Disconnected", onDisconnected, this);
    if (status < 0) return "cannot wait for calls: " + errorText(status);
    return std::nullopt;
  }

  // In whole microseconds, sd-event's unit: a period below one is one, not none.
  uint64_t quietPeriod() const {
    return std::max<uint64_t>(1, uint64_t(std::llround(settings_.quietSeconds * 1e6)));
  }
  // How long the service stays idle before the heap gives its free memory back.
  static constexpr uint64_t trimDelay = 1000000;

  // The quiet period starts again whenever the last call in progress has been answered, and so
  // does the wait before the heap is trimmed.
  void armQuietTimer() {
    const bool idle = inProgress_.empty();
    for (sd_event_source* timer : {quietTimer_, trimTimer_}) {
      if (!timer) continue;
      if (!idle) {
        sd_event_source_set_enabled(timer, SD_EVENT_OFF);
        continue;
      }
      sd_event_source_set_time_relative(timer, timer == trimTimer_ ? trimDelay : quietPeriod());
      sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT);
    }
  }

  static int onMessage(sd_bus_message* message, void* service, sd_bus_error*) {
    // Nothing may leave an sd-bus callback: a call that cannot be held gets its error reply.
    try {
      return static_cast<Service*>(service)->receive(message);
    } catch (const std::exception&) {
      return sd_bus_reply_method_errorf(message, limitsExceeded, "%s: %s",
                                        sd_bus_message_get_member(message),
                                        "the call cannot be held in memory");
    }
  }

  int receive(sd_bus_message* message) {
    if (sd_bus_message_is_method_call(message, introspectable.data(), "Introspect"))
      return sd_bus_reply_method_return(message, "s", busIntrospection(definition_).c_str());
    const char* interface = sd_bus_message_get_interface(message);
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr) ||
        (interface && definition_.interfaceName != interface))
      return 0;  // the standard interfaces, answered by sd-bus
    const char* member = sd_bus_message_get_member(message);
    const BusMethodDefinition* method = definition_.findMethod(member);
    const CommandDefinition* command =
        method ? definition_.suite.findCommand(method->className) : nullptr;
    if (!command) {
      std::vector<std::string_view> methods;
      for (const BusMethodDefinition& each : definition_.methods) methods.push_back(each.name);
      return sd_bus_reply_method_errorf(
          message, SD_BUS_ERROR_UNKNOWN_METHOD, "%s has no method %s; its methods are %s",
          std::string(definition_.interfaceName).c_str(), member, names(methods).c_str());
    }
    Pool& pool = method->waitsOnOutside ? outside_ : quick_;
    if (std::optional<std::string> refusal = whyNotHeld(pool))
      return sd_bus_reply_method_errorf(message, limitsExceeded, "%s: %s", member,
                                        refusal->c_str());
    // The arguments are read by the worker: a large call holds up no one else's.
    auto call = std::make_shared<Call>();
    call->method = method;
    call->command = command;
    const char* sender = sd_bus_message_get_sender(message);
    call->sender = sender ? sender : "";
    if (leaving_ && method->waitsOnOutside) call->stop.request_stop();
    auto entry = inProgress_.emplace(call->sender, call);
    call->message = sd_bus_message_ref(message);
    try {
      std::lock_guard lock(mutex_);
      pool.waiting.push_back(call);
    } catch (const std::exception&) {
      sd_bus_message_unref(call->message);
      inProgress_.erase(entry);
      throw;
    }
    pool.wakeUp.notify_one();
    armQuietTimer();
    return 1;
  }

  // Why a call cannot wait for a worker of the pool, or nothing when it can be held. One that
  // finds a worker free is always held.
  std::optional<std::string> whyNotHeld(Pool& pool) {
    size_t waiting = 0;
    {
      std::lock_guard lock(mutex_);
      if (pool.busy + pool.waiting.size() < pool.threads.size()) return std::nullopt;
      waiting = quick_.waiting.size() + outside_.waiting.size();
    }
    if (waiting >= settings_.maximumWaitingCalls)
      return "the service has " + std::to_string(waiting) +
             " calls waiting already; call again later";
    if (residentBytes() > settings_.maximumMemoryBytes)
      return "the service holds more than the " +
             std::to_string(settings_.maximumMemoryBytes >> 20) +
             " MiB of memory it may before it lets calls wait; call again later";
    return std::nullopt;
  }

  void work(Pool& pool) {
    while (true) {
      std::shared_ptr<Call> call;
      {
        std::unique_lock lock(mutex_);
        pool.wakeUp.wait(lock, [&] { return stopping_ || !pool.waiting.empty(); });
        if (stopping_) return;
        call = std::move(pool.waiting.front());
        pool.waiting.pop_front();
        if (call->callerLeft) continue;  // no one waits for it; the bus's thread lets it go
        call->begun = true;
        ++pool.busy;
      }
      try {
        perform(*call);
      } catch (const std::exception&) {
        call->errorName = limitsExceeded;  // the message stays as far as it got
      }
      handBack(pool, std::move(call));
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(doneFd_, &one, sizeof one);
    }
  }

  // Hands the call back to the bus's thread to be answered; where memory cannot take it yet, it
  // tries again shortly, so that no call is lost.
  void handBack(Pool& pool, std::shared_ptr<Call> call) {
    while (true) {
      try {
        std::lock_guard lock(mutex_);
        answered_.push_back(call);
        --pool.busy;
        return;
      } catch (const std::bad_alloc&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  // Reads the call's arguments and performs its command; a call whose arguments do not fit, or
  // cannot be held in memory, gets its error instead.
  void perform(Call& call) {
    const char* member = call.method->name.data();
    std::string problem;
    std::optional<ScriptStatement> statement;
    try {
      statement = readCall(call.message, *call.method, *call.command, problem);
    } catch (const std::exception&) {
      call.errorName = limitsExceeded;
      call.errorMessage = std::string(member) + ": the call cannot be held in memory";
      return;
    }
    {
      std::lock_guard lock(mutex_);
      call.argumentsRead = true;
    }
    if (!statement) {
      call.errorName = SD_BUS_ERROR_INVALID_ARGS;
      // The problem may quote the caller's text: its control characters go escaped.
      call.errorMessage = std::string(member) + ": ";
      appendEscapedControls(call.errorMessage,
                            problem.empty() ? "the arguments cannot be read" : problem, true);
      return;
    }
    std::optional<PerformedCommand> performed =
        performCommand(registry_, std::move(*statement), {.stop = call.stop.get_token()});
    if (performed && performed->reportedFailure) {
      call.errorName = busErrorName(definition_, performed->reportedFailure->kind);
      // The reason may quote outside text (a server's reason phrase): escaped as the log has it.
      appendEscapedControls(call.errorMessage, performed->reportedFailure->reason, true);
    } else if (performed) {
      call.reply = std::move(performed->reply);
    }
  }

  static int onDone(sd_event_source*, int fd, uint32_t, void* service) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t read = ::read(fd, &count, sizeof count);
    return withoutThrowing([&] { static_cast<Service*>(service)->answer(); });
  }

  void answer() {
    std::deque<std::shared_ptr<Call>> answered;
    {
      std::lock_guard lock(mutex_);
      answered.swap(answered_);
    }
    for (std::shared_ptr<Call>& call : answered) {
      if (!call->callerLeft) send(*call);
      forget(*call);
    }
    armQuietTimer();
    if (leaving_ && inProgress_.empty()) sd_event_exit(event_, exitStatus_);
  }

  void forget(Call& call) {
    auto [first, last] = inProgress_.equal_range(call.sender);
    for (auto at = first; at != last; ++at)
      if (at->second.get() == &call) {
        sd_bus_message_unref(call.message);
        inProgress_.erase(at);
        return;
      }
  }

  // The reply, or the empty reply when the reply itself cannot go (past the bus's size limit).
  void send(const Call& call) {
    if (!call.errorName.empty()) {
      sd_bus_reply_method_errorf(call.message, call.errorName.c_str(), "%s",
                                 call.errorMessage.c_str());
      return;
    }
    const bool isText = busTypeOf(call.command->resultType) == "s";
    int status = sendReply(call.message, call.reply, isText);
    if (status >= 0) return;
    systemLog("The reply to %@ could not be sent on the bus: %@", call.method->name,
              refusal(status));
    sendReply(call.message, std::string(), isText);
  }

  static std::string refusal(int status) {
    if (status == -ELOOP)
      return "it is nested deeper than the bus carries (" + std::to_string(busMaximumDepth) +
             " containers, variants included)";
    if (status == -E2BIG)
      return "it is larger than the bus carries (64 MiB an array, 128 MiB a message)";
    return errorText(status);
  }

  int sendReply(sd_bus_message* call, const ScriptResult& result, bool isText) {
    sd_bus_message* reply = nullptr;
    int status = sd_bus_message_new_method_return(call, &reply);
    try {
      if (status >= 0) status = appendResult(reply, result, isText);
    } catch (const std::bad_alloc&) {
      status = -ENOMEM;
    }
    if (status >= 0) status = sd_bus_send(bus_, reply, nullptr);
    sd_bus_message_unref(reply);
    return status;
  }

  static int appendResult(sd_bus_message* reply, const ScriptResult& result, bool isText) {
    if (!isText) return appendBusVariant(reply, result);
    if (const auto* text = std::get_if<std::string>(&result)) return appendBusString(reply, *text);
    // A result that is not a plain string still has to go out as "s": text in a descriptor is sent
    // as it is, anything else in its printed text form.
    const Descriptor descriptor = replyDescriptor(result);
    if (std::optional<std::string_view> text = descriptor.utf8View())
      return appendBusString(reply, *text);
    return appendBusString(reply, descriptorText(descriptor));
  }

  // A unique name that lost its owner is a caller that left the bus: its calls not begun are
  // dropped, and those running are asked to stop.
  static int onOwnerChanged(sd_bus_message* signal, void* service, sd_bus_error*) {
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (name[0] != ':' || newOwner[0] != '\0') return 0;
    return withoutThrowing([&] { static_cast<Service*>(service)->callerLeft(name); });
  }

  void callerLeft(const std::string& sender) {
    auto [at, last] = inProgress_.equal_range(sender);
    if (at == last) return;
    {
      std::lock_guard lock(mutex_);
      while (at != last) {
        Call& call = *at->second;
        call.callerLeft = true;
        call.stop.request_stop();
        if (call.begun) {
          ++at;
          continue;
        }
        // Still waiting: the worker that takes it lets it go.
        sd_bus_message_unref(call.message);
        at = inProgress_.erase(at);
      }
    }
    armQuietTimer();
    if (leaving_ && inProgress_.empty()) sd_event_exit(event_, exitStatus_);
  }

  static int onDisconnected(sd_bus_message*, void* service, sd_bus_error*) {
    return withoutThrowing([&] { static_cast<Service*>(service)->lostBus(); });
  }

  // No reply can go any more: every call is stopped, and the service leaves.
  void lostBus() {
    systemLog("The session bus connection was lost: the service leaves with %@ calls unanswered",
              std::to_string(inProgress_.size()));
    exitStatus_ = exitUnavailable;
    {
      std::lock_guard lock(mutex_);
      for (auto& [sender, call] : inProgress_) {
        call->callerLeft = true;
        call->stop.request_stop();
      }
    }
    sd_event_exit(event_, exitStatus_);
  }

  static int onSignal(sd_event_source*, const struct signalfd_siginfo*, void* service) {
    return withoutThrowing([&] { static_cast<Service*>(service)->leave(true); });
  }

  static int onQuiet(sd_event_source*, uint64_t, void* service) {
    return withoutThrowing([&] { static_cast<Service*>(service)->leave(false); });
  }

  static int onTrim(sd_event_source*, uint64_t, void*) {
    malloc_trim(0);
    return 0;
  }

  static int onLeavingTimeout(sd_event_source*, uint64_t, void* service) {
    return withoutThrowing([&] { static_cast<Service*>(service)->leaveAtOnce(); });
  }

  // Gives up the name, so that no new call comes, and stops the fetches in flight; the calls
  // that reached the service before then are answered while leavingSeconds last. A second
  // signal leaves at once.
  void leave(bool signalled) {
    if (leaving_) {
      if (signalled) leaveAtOnce();
      return;
    }
    leaving_ = true;
    // Not waited for: the bus's thread stays free for a second signal while the daemon answers.
    sd_bus_release_name_async(bus_, nullptr, std::string(definition_.busName).c_str(), nullptr,
                              nullptr);
    for (auto& [sender, call] : inProgress_)
      if (call->method->waitsOnOutside) call->stop.request_stop();
    if (inProgress_.empty()) {
      sd_event_exit(event_, exitStatus_);
      return;
    }
    sd_event_add_time_relative(event_, &leavingTimer_, CLOCK_MONOTONIC,
                               uint64_t(settings_.leavingSeconds * 1e6), 0, onLeavingTimeout, this);
  }

  // The calls not answered yet are told that the service is leaving (but one whose worker still
  // reads its arguments, which only that worker may touch), and the process ends without waiting
  // for those still running.
  void leaveAtOnce() {
    answer();
    {
      std::lock_guard lock(mutex_);
      for (auto& [sender, call] : inProgress_)
        if (!call->callerLeft && (!call->begun || call->argumentsRead))
          sd_bus_reply_method_errorf(call->message, noServer, "%s: %s", call->method->name.data(),
                                     "the service is leaving; call again to start a new one");
      for (Pool* pool : {&quick_, &outside_}) pool->waiting.clear();
    }
    sd_bus_flush(bus_);
    std::fflush(nullptr);
    std::_Exit(exitStatus_);
  }

  const BusDefinition& definition_;
  const CommandRegistry& registry_;
  const BusServiceSettings settings_;
  sd_bus* bus_ = nullptr;
  sd_event* event_ = nullptr;
  sd_bus_slot* objectSlot_ = nullptr;
  sd_bus_slot* ownerSlot_ = nullptr;
  sd_bus_slot* disconnectSlot_ = nullptr;
  sd_event_source* quietTimer_ = nullptr;
  sd_event_source* trimTimer_ = nullptr;
  sd_event_source* leavingTimer_ = nullptr;
  sd_event_source* doneSource_ = nullptr;
  sd_event_source* terminateSource_ = nullptr;
  sd_event_source* interruptSource_ = nullptr;
  int doneFd_ = -1;
  // The bus's thread's own: every call taken and not yet answered, by its sender.
  std::unordered_multimap<std::string, std::shared_ptr<Call>> inProgress_;
  bool leaving_ = false;
  int exitStatus_ = 0;

  std::mutex mutex_;  // guards the pools' queues and counts, answered_, stopping_ and callerLeft
  Pool quick_, outside_;
  std::deque<std::shared_ptr<Call>> answered_;
  bool stopping_ = false;
};

}  // namespace

int runBusService(const BusDefinition& definition, const CommandRegistry& registry,
                  const BusServiceSettings& settings, std::string_view program, std::ostream& err) {
  Service service(definition, registry, settings);
  int status = 0;
  if (std::optional<std::string> problem = service.start(status)) {
    err << program << ": " << *problem << '\n';
    return status;
  }
  return service.run();
}

}  // namespace tarn
