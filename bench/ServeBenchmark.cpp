// Times many small read commands through one `tarn serve` against one `tarn read` process each:
// what a script that converts many documents pays for a process start per conversion; and the
// same commands as calls of one `tarn bus` on a session bus of the benchmark's own, from one
// client in lockstep and from 8 clients at once.
//
//   tarn_bench_serve                  10 000 commands each way, then 1 000 000 through one serve
//   tarn_bench_serve 1000 100000      fewer, for a quick look
//
// serve is timed twice: in lockstep (write a statement, wait for its reply line, as a client
// that needs each answer before its next question) and pipelined (all statements written by
// one thread while another reads the replies). Every reply is checked. Last, one serve answers
// the long run of statements, its resident memory read after each tenth of them: it stays flat
// when nothing is kept between statements. A bus call is ReadJSONToRecord of the same JSON, its
// reply (a{sv} in a variant) read member by member and checked.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* json = R"({"id":42,"name":"Ann","tags":["x","y"],"active":true})";
constexpr const char* statement =
    R"(read JSON from "{\"id\":42,\"name\":\"Ann\",\"tags\":[\"x\",\"y\"],\"active\":true}")";
constexpr const char* reply = R"({id:42, name:"Ann", tags:{"x", "y"}, active:true})";

using Clock = std::chrono::steady_clock;

[[noreturn]] void stop(const char* what) {
  std::perror(what);
  std::exit(1);
}

void writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) stop("write");
    done += size_t(wrote);
  }
}

// Reads whole lines from a pipe.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool next(std::string& line) {
    while (true) {
      size_t end = buffered_.find('\n', start_);
      if (end != std::string::npos) {
        line.assign(buffered_, start_, end - start_);
        start_ = end + 1;
        return true;
      }
      buffered_.erase(0, start_);
      start_ = 0;
      char chunk[65536];
      ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffered_.append(chunk, size_t(got));
    }
  }

 private:
  int fd_;
  std::string buffered_;
  size_t start_ = 0;
};

struct Child {
  pid_t pid;
  int in;   // its standard input, or -1
  int out;  // its standard output
};

// tarn with the arguments, standard output on a pipe, standard input on a pipe when asked.
Child spawnTarn(const std::vector<const char*>& arguments, bool withInput) {
  int toChild[2] = {-1, -1}, fromChild[2];
  if ((withInput && pipe(toChild) != 0) || pipe(fromChild) != 0) stop("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (withInput) {
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_addclose(&actions, toChild[0]);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
  }
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  posix_spawn_file_actions_addclose(&actions, fromChild[1]);
  std::vector<char*> argv = {const_cast<char*>(TARN_BINARY)};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, TARN_BINARY, &actions, nullptr, argv.data(), environ) != 0) stop("spawn");
  posix_spawn_file_actions_destroy(&actions);
  if (withInput) close(toChild[0]);
  close(fromChild[1]);
  return {pid, toChild[1], fromChild[0]};
}

void expectReply(const std::string& line, size_t index) {
  if (line == reply) return;
  std::fprintf(stderr, "reply %zu is not the record: %s\n", index, line.c_str());
  std::exit(1);
}

int finish(Child& child) {
  if (child.in >= 0) close(child.in);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

double serveLockstep(size_t count) {
  Child serve = spawnTarn({"-q", "serve"}, true);
  LineReader replies(serve.out);
  std::string line;
  const std::string request = std::string(statement) + "\n";
  Clock::time_point start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    writeAll(serve.in, request);
    if (!replies.next(line)) stop("serve ended early");
    expectReply(line, i);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  finish(serve);
  return seconds;
}

double servePipelined(size_t count) {
  Child serve = spawnTarn({"-q", "serve"}, true);
  LineReader replies(serve.out);
  std::string line;
  Clock::time_point start = Clock::now();
  std::thread writer([&] {
    std::string batch;
    for (size_t i = 0; i < count; ++i) batch += std::string(statement) + "\n";
    writeAll(serve.in, batch);
    close(serve.in);
    serve.in = -1;
  });
  for (size_t i = 0; i < count; ++i) {
    if (!replies.next(line)) stop("serve ended early");
    expectReply(line, i);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  finish(serve);
  return seconds;
}

// The child's resident memory in MiB, from /proc.
double residentMegabytes(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) stop("/proc");
  char line[256];
  long kilobytes = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1) break;
  std::fclose(status);
  if (kilobytes < 0) {
    std::fprintf(stderr, "no resident memory of process %d: it has ended\n", int(pid));
    std::exit(1);
  }
  return double(kilobytes) / 1024.0;
}

// Resident memory after each tenth of the statements, all written ahead by a second thread.
// serve's input closes only after the last sample, so that serve has not ended when it is taken.
std::vector<double> residentOverStatements(size_t count) {
  Child serve = spawnTarn({"-q", "serve"}, true);
  LineReader replies(serve.out);
  std::thread writer([&] {
    const std::string request = std::string(statement) + "\n";
    std::string batch;
    for (size_t i = 0; i < count; ++i) {
      batch += request;
      if (batch.size() < (1 << 20) && i + 1 < count) continue;
      writeAll(serve.in, batch);
      batch.clear();
    }
  });
  std::vector<double> resident;
  std::string line;
  for (size_t i = 0; i < count; ++i) {
    if (!replies.next(line)) stop("serve ended early");
    expectReply(line, i);
    if ((i + 1) % std::max<size_t>(count / 10, 1) == 0)
      resident.push_back(residentMegabytes(serve.pid));
  }
  writer.join();
  finish(serve);
  return resident;
}

double processPerCommand(size_t count) {
  std::string line;
  Clock::time_point start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    Child read = spawnTarn({"-q", "read", json}, false);
    LineReader replies(read.out);
    if (!replies.next(line)) stop("tarn read replied nothing");
    expectReply(line, i);
    if (finish(read) != 0) stop("tarn read failed");
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A private session bus: dbus-daemon, its address in DBUS_SESSION_BUS_ADDRESS for tarn bus and
// the clients.
pid_t startSessionBus() {
  int fromDaemon[2];
  if (pipe(fromDaemon) != 0) stop("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fromDaemon[1], 1);
  posix_spawn_file_actions_addclose(&actions, fromDaemon[0]);
  posix_spawn_file_actions_addclose(&actions, fromDaemon[1]);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    stop("dbus-daemon");
  posix_spawn_file_actions_destroy(&actions);
  close(fromDaemon[1]);
  LineReader lines(fromDaemon[0]);
  std::string address;
  if (!lines.next(address)) stop("dbus-daemon gave no address");
  close(fromDaemon[0]);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return pid;
}

sd_bus* connect() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) stop("sd_bus_open_user");
  return bus;
}

// One member of the reply's record, as the format gives it.
template <typename... Values>
bool readMember(sd_bus_message* m, const char* key, const char* type, Values... values) {
  const char* label = nullptr;
  return sd_bus_message_read(m, "{sv}", &label, type, values...) > 0 &&
         std::strcmp(label, key) == 0;
}

// Whether the reply is {id:42, name:"Ann", tags:{"x", "y"}, active:true} as a{sv}.
bool isTheRecord(sd_bus_message* m) {
  int32_t id = 0;
  const char *name = nullptr, *label = nullptr, *x = nullptr, *y = nullptr;
  int active = 0;
  return sd_bus_message_enter_container(m, 'v', "a{sv}") > 0 &&
         sd_bus_message_enter_container(m, 'a', "{sv}") > 0 && readMember(m, "id", "i", &id) &&
         readMember(m, "name", "s", &name) && sd_bus_message_enter_container(m, 'e', "sv") > 0 &&
         sd_bus_message_read(m, "s", &label) > 0 && std::strcmp(label, "tags") == 0 &&
         sd_bus_message_read(m, "v", "av", 2, "s", &x, "s", &y) > 0 &&
         sd_bus_message_exit_container(m) > 0 && readMember(m, "active", "b", &active) &&
         id == 42 && std::strcmp(name, "Ann") == 0 && std::strcmp(x, "x") == 0 &&
         std::strcmp(y, "y") == 0 && active;
}

// Reads the JSON over the bus, in lockstep; false when a reply is not the record.
bool busCalls(sd_bus* bus, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int status = sd_bus_call_method(bus, "org.tarn.Tarn1", "/org/tarn/Tarn1", "org.tarn.Tarn1",
                                    "ReadJSONToRecord", &error, &reply, "s", json);
    bool right = status >= 0 && isTheRecord(reply);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (!right) return false;
  }
  return true;
}

struct BusTimes {
  double lockstep;
  double clients;
};

// One client in lockstep, then `clients` clients at once sharing the same number of calls.
BusTimes busBenchmark(size_t count, size_t clients) {
  pid_t daemon = startSessionBus();
  Child service = spawnTarn({"-q", "bus", "--quiet-period", "0"}, false);
  sd_bus* bus = connect();
  for (int attempt = 0; !busCalls(bus, 1); ++attempt) {
    if (attempt == 500) stop("tarn bus did not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Clock::time_point start = Clock::now();
  if (!busCalls(bus, count)) stop("a bus reply is not the record");
  const double lockstep = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<sd_bus*> connections;
  for (size_t i = 0; i < clients; ++i) connections.push_back(connect());
  std::atomic<bool> allRight = true;
  std::vector<std::thread> threads;
  start = Clock::now();
  for (size_t i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      if (!busCalls(connections[i], count / clients)) allRight = false;
    });
  for (std::thread& thread : threads) thread.join();
  const double together = std::chrono::duration<double>(Clock::now() - start).count();
  if (!allRight) stop("a bus reply to one of the clients is not the record");
  for (sd_bus* connection : connections) sd_bus_flush_close_unref(connection);
  sd_bus_flush_close_unref(bus);

  kill(service.pid, SIGTERM);
  finish(service);
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  return {lockstep, together};
}

void report(const char* name, size_t count, double seconds, double baseline) {
  std::printf("%-38s %9.3f s %10.1f us/command %12.0f commands/s %8.1fx\n", name, seconds,
              seconds / double(count) * 1e6, double(count) / seconds, baseline / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 10000;
  size_t longRun = argc > 2 ? size_t(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  if (count == 0 || longRun == 0) {
    std::fprintf(stderr, "usage: tarn_bench_serve [COMMANDS [LONG_RUN_STATEMENTS]]\n");
    return 64;
  }
  std::printf("%zu read commands of %zu bytes of JSON each\n", count, std::string(json).size());
  double processes = processPerCommand(count);
  double lockstep = serveLockstep(count);
  double pipelined = servePipelined(count);
  report("one tarn read process per command", count, processes, processes);
  report("one tarn serve, lockstep", count, lockstep, processes);
  report("one tarn serve, pipelined", count, pipelined, processes);
  constexpr size_t clients = 8;
  BusTimes bus = busBenchmark(count, clients);
  report("one tarn bus, one client in lockstep", count, bus.lockstep, processes);
  report("one tarn bus, 8 clients at once", count / clients * clients, bus.clients,
         processes * double(count / clients * clients) / double(count));
  std::printf("resident MiB of one tarn serve after each tenth of %zu statements:", longRun);
  for (double megabytes : residentOverStatements(longRun)) std::printf(" %.1f", megabytes);
  std::printf("\n");
}
