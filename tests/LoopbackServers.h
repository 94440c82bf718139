#pragma once
// HTTP servers on 127.0.0.1 for tests: an in-process cpp-httplib server that records what it is
// sent, a raw server that answers one connection with fixed bytes, and a port that refuses.
//
//   TestServer server([](httplib::Server& routes) {
//     routes.Get("/feed", [](const httplib::Request&, httplib::Response& response) {
//       response.set_content("[1]", "application/json");
//     });
//   });
//   fetch(server.url("/feed"));  server.seen().at(0).value("Authorization");

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarn {

// Requests go straight to the loopback servers below, whatever proxy the environment names.
class DirectConnections : public ::testing::Environment {
 public:
  void SetUp() override { setenv("no_proxy", "*", 1); }
};
inline const auto* const directConnections =
    ::testing::AddGlobalTestEnvironment(new DirectConnections);

struct SeenRequest {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;

  size_t count(const std::string& field) const { return headers.count(field); }
  std::string value(const std::string& field) const {
    auto found = headers.find(field);
    return found == headers.end() ? "(absent)" : found->second;
  }
};

// An HTTP server on 127.0.0.1 (or another loopback address, another origin) and a free port,
// with the routes given, that records every request it is sent; it stops when dropped.
class TestServer {
 public:
  explicit TestServer(const std::function<void(httplib::Server&)>& routes,
                      std::string host = "127.0.0.1")
      : host_(std::move(host)) {
    routes(server_);
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({request.method, request.target, request.body, request.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The body is read after the pre-routing handler; it is noted once the route has run.
    server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      for (auto seen = seen_.rbegin(); seen != seen_.rend(); ++seen)
        if (seen->method == request.method && seen->target == request.target) {
          seen->body = request.body;
          break;
        }
    });
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view target, std::string_view host = {}) const {
    return "http://" + std::string(host.empty() ? std::string_view(host_) : host) + ":" +
           std::to_string(port_) + std::string(target);
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

inline int loopbackSocket(bool listening) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && listen(socket, 4) != 0))
    std::abort();
  return socket;
}

inline int portOf(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A loopback port held but not listening: connecting to it is refused.
class RefusingPort {
 public:
  RefusingPort() : socket_(loopbackSocket(false)) {}
  ~RefusingPort() { close(socket_); }
  int port() const { return portOf(socket_); }

 private:
  int socket_;
};

// A server that answers one connection with fixed bytes, whatever was asked, and then closes it
// or, when told to hold it, keeps it open and silent until dropped.
class RawServer {
 public:
  RawServer(std::string response, bool holdOpen)
      : listener_(loopbackSocket(true)), response_(std::move(response)), holdOpen_(holdOpen) {
    if (pipe(stop_) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    close(stop_[1]);
    thread_.join();
    close(stop_[0]);
    close(listener_);
  }
  int port() const { return portOf(listener_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
  int acceptedConnections() const { return accepted_; }
  std::string receivedRequest() const {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  // Waits for the socket to be readable; false once the server is being dropped.
  bool awaitReadable(int socket) const {
    pollfd watched[] = {{socket, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return poll(watched, 2, -1) > 0 && !(watched[1].revents & (POLLIN | POLLHUP));
  }
  void serve() {
    if (!awaitReadable(listener_)) return;
    const int connection = accept(listener_, nullptr, nullptr);
    ++accepted_;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && awaitReadable(connection)) {
      const ssize_t received = read(connection, buffer, sizeof buffer);
      if (received <= 0) break;
      request.append(buffer, size_t(received));
    }
    {
      std::lock_guard lock(mutex_);
      request_ = request;
    }
    if (write(connection, response_.data(), response_.size()) < 0) std::perror("write");
    if (holdOpen_)
      while (awaitReadable(connection) && read(connection, buffer, sizeof buffer) > 0) {
      }
    close(connection);
  }

  int listener_;
  std::string response_;
  bool holdOpen_;
  int stop_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

// A redirect target that the test thread sets and the server thread reads.
class Location {
 public:
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace tarn
