// The HTTP client and the fetch command against arbitrary responses: a loopback server answers
// each request with the input's bytes (status line, header fields, chunking, gzip and all) and
// closes. The command must reply with a record, a list or the empty text, and no log line may
// hold the password of the URL unless the body does. The first byte chooses the cleaning pass;
// Location fields are taken out, so that nothing is fetched from elsewhere.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/CommandNames.h"
#include "app/fetchJSONFromURL.h"
#include "platform/SystemLog.h"

namespace {

constexpr std::string_view password = "fuzz-secret";
constexpr const char* maximumSize = "65536";

bool startsWithLocation(std::string_view line) {
  constexpr std::string_view field = "location:";
  if (line.size() < field.size()) return false;
  for (size_t at = 0; at < field.size(); ++at)
    if ((line[at] | 0x20) != field[at]) return false;
  return true;
}

// The response without its Location lines: a redirect may not leave the loopback server.
std::string withoutLocations(std::string_view response) {
  std::string kept;
  while (!response.empty()) {
    const size_t end = response.find('\n');
    const std::string_view line = response.substr(0, end == std::string_view::npos ? end : end + 1);
    if (!startsWithLocation(line)) kept += line;
    response.remove_prefix(line.size());
  }
  return kept;
}

// Answers every connection with the response of the moment, then closes it.
class LoopbackServer {
 public:
  LoopbackServer() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  void setResponse(std::string response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      readRequest(connection);
      std::string response;
      {
        std::lock_guard lock(mutex_);
        response = response_;
      }
      for (size_t sent = 0; sent < response.size();) {
        const ssize_t written =
            send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (written <= 0) break;
        sent += size_t(written);
      }
      close(connection);
    }
  }

  static void readRequest(int connection) {
    std::string request;
    char buffer[4096];
    pollfd watched{connection, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && poll(&watched, 1, 1000) > 0) {
      const ssize_t received = read(connection, buffer, sizeof buffer);
      if (received <= 0) return;
      request.append(buffer, size_t(received));
    }
  }

  int listener_;
  int port_ = 0;
  std::mutex mutex_;
  std::string response_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  static LoopbackServer* const server = [] {
    setenv("no_proxy", "*", 1);
    return new LoopbackServer();
  }();
  static std::string lines;
  static ScopedLogSink keepLines([](const std::string& line) { lines += line + '\n'; });
  if (size == 0) return 0;

  server->setResponse(withoutLocations({reinterpret_cast<const char*>(data + 1), size - 1}));
  lines.clear();
  fetchJSONFromURL command;
  command.setDirectParameter(Descriptor::text("http://ann:" + std::string(password) +
                                              "@127.0.0.1:" + std::to_string(server->port()) +
                                              "/feed"));
  std::map<std::string, Value> arguments = {
      {std::string(argumentKey::maximumSize), Value::string(maximumSize)}};
  if (data[0] & 1) arguments.emplace(std::string(argumentKey::cleanFeed), Value::sharedTrue());
  command.setEvaluatedArguments(std::move(arguments));
  command.setTimeoutIntervalForTesting(std::chrono::milliseconds(500));
  const ScriptResult result = command.performDefaultImplementation();

  if (std::holds_alternative<std::string>(result)) std::abort();
  const Descriptor descriptor = replyDescriptor(result);
  const Descriptor* reply = &descriptor;
  const bool empty = reply->typeCode() == descriptorType::text && reply->utf8Text() == "";
  if (!empty && reply->typeCode() != descriptorType::list &&
      reply->typeCode() != descriptorType::record)
    std::abort();
  // The password may reach the log only with a body that holds it.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find(password) == std::string_view::npos && lines.find(password) != std::string::npos) {
    std::fputs(lines.c_str(), stderr);
    std::abort();
  }
  return 0;
}
