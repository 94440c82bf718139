#include "host/bus/BusService.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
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

// One call on its way: read on the bus's thread, performed by a worker, answered on the bus's
// thread again.
struct Call {
  sd_bus_message* message;  // a reference of its own, dropped once answered
  const BusMethodDefinition* method;
  ScriptStatement statement;
  ScriptResult reply;
};

// "(v value)" or "(s url, a{sv} options)": how a refusal names what the method takes.
std::string takes(const BusMethodDefinition& method, const CommandDefinition& command) {
  std::string text = "(" + std::string(busTypeOf(command.directParameterType)) + " " +
                     std::string(method.parameterName);
  if (!command.arguments.empty()) text += ", a{sv} " + std::string(method.optionsName);
  return text + ")";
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

class Service {
 public:
  Service(const BusDefinition& definition, const CommandRegistry& registry,
          const BusServiceSettings& settings)
      : definition_(definition), registry_(registry), settings_(settings) {}

  ~Service() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    waiting_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    sd_event_source_unref(quietTimer_);
    sd_event_source_unref(doneSource_);
    sd_event_source_unref(terminateSource_);
    sd_event_source_unref(interruptSource_);
    sd_bus_slot_unref(objectSlot_);
    sd_bus_flush_close_unref(bus_);
    sd_event_unref(event_);
    if (doneFd_ >= 0) close(doneFd_);
  }

  // Why the service cannot start, or nothing once it owns its name.
  std::optional<std::string> start() {
    int status = sd_bus_open_user(&bus_);
    if (status < 0) return sessionBusProblem(status);
    const std::string path(definition_.objectPath), name(definition_.busName);
    status = sd_bus_add_object(bus_, &objectSlot_, path.c_str(), onMessage, this);
    if (status < 0) return "cannot serve " + path + ": " + errorText(status);
    if (std::optional<std::string> problem = prepareEvents()) return problem;
    for (unsigned i = 0; i < std::max(1u, settings_.workers); ++i)
      workers_.emplace_back([this] { work(); });
    status = sd_bus_request_name(bus_, name.c_str(), 0);
    if (status == -EEXIST)
      return name + " is owned already on the session bus (another service answers it)";
    if (status < 0) return "cannot own " + name + " on the session bus: " + errorText(status);
    armQuietTimer();
    return std::nullopt;
  }

  void run() { sd_event_loop(event_); }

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

  std::optional<std::string> prepareEvents() {
    int status = sd_event_new(&event_);
    if (status >= 0) status = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
    if (status >= 0) status = sd_bus_set_exit_on_disconnect(bus_, true);
    // The workers start with the signals blocked, so that only the event loop takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (status >= 0) status = -pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (status >= 0)
      status = sd_event_add_signal(event_, &terminateSource_, SIGTERM, onSignal, this);
    if (status >= 0)
      status = sd_event_add_signal(event_, &interruptSource_, SIGINT, onSignal, this);
    doneFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (doneFd_ < 0 && status >= 0) status = -errno;
    if (status >= 0) status = sd_event_add_io(event_, &doneSource_, doneFd_, EPOLLIN, onDone, this);
    if (status >= 0 && settings_.quietSeconds > 0)
      status = sd_event_add_time_relative(event_, &quietTimer_, CLOCK_MONOTONIC, quietPeriod(), 0,
                                          onQuiet, this);
    if (status < 0) return "cannot wait for calls: " + errorText(status);
    return std::nullopt;
  }

  // In whole microseconds, sd-event's unit: a period below one is one, not none.
  uint64_t quietPeriod() const {
    return std::max<uint64_t>(1, uint64_t(std::llround(settings_.quietSeconds * 1e6)));
  }

  // The quiet period starts again whenever the last call in progress has been answered.
  void armQuietTimer() {
    if (!quietTimer_) return;
    if (inProgress_ > 0) {
      sd_event_source_set_enabled(quietTimer_, SD_EVENT_OFF);
      return;
    }
    sd_event_source_set_time_relative(quietTimer_, quietPeriod());
    sd_event_source_set_enabled(quietTimer_, SD_EVENT_ONESHOT);
  }

  static int onMessage(sd_bus_message* message, void* service, sd_bus_error*) {
    return static_cast<Service*>(service)->receive(message);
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
    std::string problem;
    std::optional<ScriptStatement> statement = readCall(message, *method, *command, problem);
    if (!statement) {
      if (problem.empty()) problem = "the arguments cannot be read";
      return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "%s: %s", member,
                                        problem.c_str());
    }
    auto call = std::make_unique<Call>(
        Call{sd_bus_message_ref(message), method, std::move(*statement), std::string()});
    ++inProgress_;
    armQuietTimer();
    {
      std::lock_guard lock(mutex_);
      waitingCalls_.push_back(std::move(call));
    }
    waiting_.notify_one();
    return 1;
  }

  std::optional<ScriptStatement> readCall(sd_bus_message* message,
                                          const BusMethodDefinition& method,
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

  void work() {
    while (true) {
      std::unique_ptr<Call> call;
      {
        std::unique_lock lock(mutex_);
        waiting_.wait(lock, [this] { return stopping_ || !waitingCalls_.empty(); });
        if (waitingCalls_.empty()) return;
        call = std::move(waitingCalls_.front());
        waitingCalls_.pop_front();
      }
      std::optional<PerformedCommand> performed =
          performCommand(registry_, std::move(call->statement));
      if (performed) call->reply = std::move(performed->reply);
      {
        std::lock_guard lock(mutex_);
        answeredCalls_.push_back(std::move(call));
      }
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(doneFd_, &one, sizeof one);
    }
  }

  static int onDone(sd_event_source*, int fd, uint32_t, void* service) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t read = ::read(fd, &count, sizeof count);
    static_cast<Service*>(service)->answer();
    return 0;
  }

  void answer() {
    std::deque<std::unique_ptr<Call>> answered;
    {
      std::lock_guard lock(mutex_);
      answered.swap(answeredCalls_);
    }
    for (std::unique_ptr<Call>& call : answered) {
      send(*call);
      sd_bus_message_unref(call->message);
      call.reset();
      --inProgress_;
    }
    armQuietTimer();
    if (leaving_ && inProgress_ == 0) sd_event_exit(event_, 0);
  }

  // The reply, or the empty reply when the reply itself cannot go (past the bus's size limit).
  void send(const Call& call) {
    const CommandDefinition& command = *call.statement.command;
    const bool isText = busTypeOf(command.resultType) == "s";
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
    if (status >= 0) status = appendResult(reply, result, isText);
    if (status >= 0) status = sd_bus_send(bus_, reply, nullptr);
    sd_bus_message_unref(reply);
    return status;
  }

  static int appendResult(sd_bus_message* reply, const ScriptResult& result, bool isText) {
    if (!isText) return appendBusVariant(reply, result);
    if (const auto* text = std::get_if<std::string>(&result)) return appendBusString(reply, *text);
    const Descriptor descriptor = replyDescriptor(result);
    if (std::optional<std::string_view> text = descriptor.utf8View())
      return appendBusString(reply, *text);
    return appendBusString(reply, descriptorText(descriptor));
  }

  static int onSignal(sd_event_source*, const struct signalfd_siginfo*, void* service) {
    static_cast<Service*>(service)->leave();
    return 0;
  }

  static int onQuiet(sd_event_source*, uint64_t, void* service) {
    static_cast<Service*>(service)->leave();
    return 0;
  }

  // Gives up the name, so that no new call comes; then the calls that reached the service
  // before it did are read and answered.
  void leave() {
    if (leaving_) return;
    leaving_ = true;
    sd_bus_release_name(bus_, std::string(definition_.busName).c_str());
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    if (inProgress_ == 0) sd_event_exit(event_, 0);
  }

  const BusDefinition& definition_;
  const CommandRegistry& registry_;
  const BusServiceSettings settings_;
  sd_bus* bus_ = nullptr;
  sd_event* event_ = nullptr;
  sd_bus_slot* objectSlot_ = nullptr;
  sd_event_source* quietTimer_ = nullptr;
  sd_event_source* doneSource_ = nullptr;
  sd_event_source* terminateSource_ = nullptr;
  sd_event_source* interruptSource_ = nullptr;
  int doneFd_ = -1;
  size_t inProgress_ = 0;  // the bus's thread's own
  bool leaving_ = false;

  std::mutex mutex_;  // guards the two queues and stopping_
  std::condition_variable waiting_;
  std::deque<std::unique_ptr<Call>> waitingCalls_;
  std::deque<std::unique_ptr<Call>> answeredCalls_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

int runBusService(const BusDefinition& definition, const CommandRegistry& registry,
                  const BusServiceSettings& settings, std::string_view program, std::ostream& err) {
  Service service(definition, registry, settings);
  if (std::optional<std::string> problem = service.start()) {
    err << program << ": " << *problem << '\n';
    return exitUnavailable;
  }
  service.run();
  return 0;
}

}  // namespace tarn
