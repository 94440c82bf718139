// The request options of fetch (header fields, method, body, time limit), the reasons a failed
// fetch gives on standard error and the exit statuses of --fail, against loopback servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/RequestOptions.h"
#include "app/ScriptingDefinition.h"
#include "app/fetchJSONFromURL.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"
#include "platform/Version.h"
#include "tests/LoopbackServers.h"
#include "tests/TarnProcess.h"

namespace tarn {
namespace {

using Arguments = std::map<std::string, Value>;
using Fields = std::map<std::string, std::string>;

// Google Test runs SetUp once before the first test. A value exported in the developer's shell is
// therefore gone from this process's environment before a request is built and compared.
class NoPasswordInTheEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { unsetenv("TARN_USER_PASSWORD"); }
};
// The variable exists for its initializer, which registers the environment during static
// initialization, before RUN_ALL_TESTS starts. Google Test takes ownership of the object, so
// nothing here may delete it.
const auto* const noPasswordInTheEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoPasswordInTheEnvironment);

// Answers /feed with {"ok":true} for every method, and /moved/CODE with a redirect to /feed.
void feedRoutes(httplib::Server& routes) {
  // The reply is the same for the five methods below, so a test that wants to know which method
  // and body arrived has to look at the server's record of the request, not at the reply.
  const auto answer = [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"ok":true})", "application/json");
  };
  routes.Get("/feed", answer);
  routes.Post("/feed", answer);
  routes.Put("/feed", answer);
  routes.Patch("/feed", answer);
  routes.Delete("/feed", answer);
  // The status is taken from the path: /moved/307 answers 307. The pattern (\d+) admits digits
  // alone, so std::stoi has a number to read. Location is a bare path, which keeps the second
  // request on the same server.
  const auto moved = [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_header("Location", "/feed");
  };
  routes.Get(R"(/moved/(\d+))", moved);
  routes.Post(R"(/moved/(\d+))", moved);
}

// The fields a request carried, without those the test server adds of its own.
Fields fieldsOf(const SeenRequest& request) {
  // The result is a std::map, so the order of fields is lost, a repeated name keeps one value, and
  // names compare by case. An expected name must be spelled as it is sent: Authorization and
  // authorization are different keys here.
  Fields fields;
  for (const auto& [name, value] : request.headers)
    if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) fields[name] = value;
  return fields;
}

// Every field of today's plain GET, and nothing else.
Fields plainFields(const TestServer& server) {
  // Host depends on the port of the running server, so the expectation is built per server.
  // TARN_VERSION has to be a string literal, because it is joined to "tarn/" by literal
  // concatenation.
  return {{"Host", "127.0.0.1:" + std::to_string(server.port())},
          {"User-Agent", "tarn/" TARN_VERSION},
          {"Accept", "*/*"},
          {"Accept-Encoding", "gzip, deflate"},
          {"Cache-Control", "no-cache"},
          {"Pragma", "no-cache"}};
}

// Takes the first map by value, so the caller's copy stays as it was and one plain map can serve
// many cases. A name present in both takes the value from more, as Accept does when a case
// replaces it.
Fields with(Fields fields, const Fields& more) {
  for (const auto& [name, value] : more) fields[name] = value;
  return fields;
}

// Builds the record from a vector of members, which keeps the given order and would keep a
// repeated name. The texts are C strings and end at the first NUL, so a value holding a NUL has to
// be built by hand.
Value headers(std::initializer_list<std::pair<const char*, const char*>> fields) {
  std::vector<Member> members;
  for (const auto& [name, value] : fields)
    members.push_back({Value::string(name), Value::string(value)});
  return Value::dictionary(members);
}

// Turns source text into a Value by way of a descriptor, and serves for lists as well as records.
// The text must be well formed: both results are dereferenced directly and the error text is not
// passed on.
Value record(const char* source) {
  std::string error;
  return *ValueCodec().unpack(*parseDescriptorText(source, error));
}

// What one fetch leaves behind, copied out so that it can be examined after the command and the
// log capture are gone.
struct Fetched {
  std::string reply;
  std::vector<std::string> log;
  std::vector<std::string> diagnostics;
  // Comparing this with a plain number also fails when it is empty, so the tests need no separate
  // check that a status was set.
  std::optional<int> failureStatus;
};

// Runs the command inside the test process, without the command line. The reply is rendered as
// source text, so an empty text reply reads as two quote marks, which is what the failing cases
// below expect.
Fetched fetch(const std::string& url, const Arguments& arguments) {
  fetchJSONFromURL command;
  command.setDirectParameter(Descriptor::text(url));
  command.setEvaluatedArguments(arguments);
  // The capture has to exist before the command runs and is read before it goes out of scope, so
  // the lines belong to this one fetch.
  ScopedLogCapture capture;
  const ScriptResult result = command.performDefaultImplementation();
  return {descriptorText(replyDescriptor(result)), capture.lines(), command.diagnostics(),
          command.failureStatus()};
}

// Compares the whole field map as the server received it, so a field that is missing, altered or
// added fails the case, not just a wrong value for the option under test.
TEST(RequestOptions, WithoutThemTheRequestIsTodaysAndWithEachItCarriesExactlyWhatWasAsked) {
  TestServer server(feedRoutes);
  const Fields plain = plainFields(server);
  // The last three members are what the server should have seen. Content-Length counts encoded
  // bytes: a=1&b= is 6 bytes and the accented letter is 2 in UTF-8, giving 8. The record becomes
  // {"name":"x","n":[1,2.5]}, which is 24 bytes without the spaces of the source text.
  struct Case {
    const char* name;
    Arguments arguments;
    std::string method;
    std::string body;
    Fields fields;
  } cases[] = {
      {"no option", {}, "GET", "", plain},
      {"a token header",
       {{"headers", headers({{"Authorization", "Bearer t0k3n"}})}},
       "GET",
       "",
       with(plain, {{"Authorization", "Bearer t0k3n"}})},
      {"headers in their order, one replacing a field of the request's own",
       {{"headers", headers({{"Accept", "application/json"}, {"X-Trace", "a b"}})}},
       "GET",
       "",
       with(plain, {{"Accept", "application/json"}, {"X-Trace", "a b"}})},
      {"a header over the Basic credentials",
       {{"userName", Value::string("ann")},
        {"userPassword", Value::string("pw")},
        {"headers", headers({{"authorization", "Bearer t"}})}},
       "GET",
       "",
       with(plain, {{"Authorization", "Bearer t"}})},
      {"an empty record", {{"headers", record("{}")}}, "GET", "", plain},
      {"a POST of a record",
       {{"method", Value::string("POST")}, {"body", record("{name:\"x\", n:{1, 2.5}}")}},
       "POST",
       R"({"name":"x","n":[1,2.5]})",
       with(plain, {{"Content-Type", "application/json"}, {"Content-Length", "24"}})},
      {"a POST of text",
       {{"method", Value::string("POST")}, {"body", Value::string("a=1&b=\xC3\xA9")}},
       "POST",
       "a=1&b=\xC3\xA9",
       with(plain, {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "8"}})},
      {"a type of the script's own",
       {{"method", Value::string("PUT")},
        {"body", Value::string("a=1")},
        {"headers", headers({{"content-type", "application/x-www-form-urlencoded"}})}},
       "PUT",
       "a=1",
       with(plain,
            {{"content-type", "application/x-www-form-urlencoded"}, {"Content-Length", "3"}})},
      // a proxy's credentials are for a proxy only, and no proxy stands between here
      {"proxy credentials",
       {{"headers", headers({{"Proxy-Authorization", "Basic cA=="}})}},
       "GET",
       "",
       plain},
      {"a POST without a body",
       {{"method", Value::string("POST")}},
       "POST",
       "",
       with(plain, {{"Content-Length", "0"}})},
      {"a PATCH of a list",
       {{"method", Value::string("PATCH")}, {"body", record("{1, true, missing value}")}},
       "PATCH",
       "[1,true,null]",
       with(plain, {{"Content-Type", "application/json"}, {"Content-Length", "13"}})},
      {"a DELETE",
       {{"method", Value::string("DELETE")}},
       "DELETE",
       "",
       with(plain, {{"Content-Length", "0"}})},
      {"a body without a method goes as a POST",
       {{"body", record("{a:1}")}},
       "POST",
       R"({"a":1})",
       with(plain, {{"Content-Type", "application/json"}, {"Content-Length", "7"}})},
      {"a time limit changes nothing sent",
       {{"timeLimit", Value::signedInteger(30)}},
       "GET",
       "",
       plain},
  };
  for (const Case& c : cases) {
    // The server is shared by the cases and its record of requests grows, so the count before the
    // fetch tells this case's request from earlier ones.
    const size_t before = server.seen().size();
    const Fetched fetched = fetch(server.url("/feed"), c.arguments);
    EXPECT_EQ(fetched.reply, "{ok:true}") << c.name;
    EXPECT_EQ(fetched.diagnostics, std::vector<std::string>()) << c.name;
    const std::vector<SeenRequest> seen = server.seen();
    // Exactly one more request means that nothing was retried or sent twice. It is an ASSERT
    // because back() below would otherwise read an earlier case's request, or an empty vector.
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    EXPECT_EQ(seen.back().method, c.method) << c.name;
    EXPECT_EQ(seen.back().body, c.body) << c.name;
    EXPECT_EQ(fieldsOf(seen.back()), c.fields) << c.name;
  }
}

TEST(RequestOptions, ATimeLimitIsKeptInWholeMillisecondsAndNeverNone) {
  struct Case {
    double seconds;
    long long milliseconds;
  } cases[] = {{0.0001, 1}, {1e-300, 1}, {0.0015, 2}, {0.3, 300}, {10, 10000}, {300, 300000}};
  for (const Case& c : cases) {
    std::string problem;
    const std::optional<RequestOptions> options =
        requestOptionsFrom({{"timeLimit", Value::real(c.seconds)}}, problem);
    ASSERT_TRUE(options) << c.seconds << ": " << problem;
    EXPECT_EQ(options->timeLimit, std::chrono::milliseconds(c.milliseconds)) << c.seconds;
  }
}

// The hidden values share the marker s3cr3t, so one search finds a leak through whichever header
// it came. The cases cover headers that are sent as well as headers and methods that are refused,
// since a refusal composes its own message.
TEST(RequestOptions, NoLogLineOrReasonHoldsAHeadersValue) {
  TestServer server([](httplib::Server& routes) {
    // The route is for GET alone, so the case with a body, which goes as a POST, is not answered
    // by this page.
    routes.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.status = 403;
      response.set_content("<p>no</p>", "text/html");
    });
  });
  const Value secrets = headers({{"Authorization", "Bearer s3cr3t"},
                                 {"Proxy-Authorization", "Basic s3cr3t"},
                                 {"Cookie", "id=s3cr3t"}});
  struct Case {
    const char* name;
    Arguments arguments;
  } cases[] = {
      {"sent, and answered by a page", {{"headers", secrets}}},
      {"sent with a body", {{"headers", secrets}, {"body", record("{a:1}")}}},
      {"refused for a line break", {{"headers", headers({{"Authorization", "Bearer s3cr3t\n"}})}}},
      {"refused with the method", {{"headers", secrets}, {"method", Value::string("BREW")}}},
  };
  for (const Case& c : cases) {
    const Fetched fetched = fetch(server.url("/page"), c.arguments);
    // Without a log line the search below would pass with nothing to look at.
    EXPECT_FALSE(fetched.log.empty()) << c.name;
    // Log lines and diagnostics are composed separately, so both are searched. The message names
    // the case and prints the offending line.
    for (const std::vector<std::string>& shown : {fetched.log, fetched.diagnostics})
      for (const std::string& line : shown)
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << c.name << ": " << line;
  }
}

// The body of 6 bytes is one over the limit of 5, and the request stops before it reaches the
// server. The second fetch uses 64 and not 5 because its reply, {"ok":true}, is itself 11 bytes
// long.
TEST(RequestOptions, TheMaximumSizeBoundsTheBodySentTooAndNothingGoes) {
  TestServer server(feedRoutes);
  const Fetched fetched = fetch(server.url("/feed"), {{"maximumSize", Value::string("5")},
                                                      {"body", Value::string("123456")}});
  EXPECT_EQ(fetched.reply, "\"\"");
  // Guards the index into the log on the next line.
  ASSERT_FALSE(fetched.log.empty());
  EXPECT_EQ(fetched.log[0], "Request stopped: the body to send passed the limit of 5 bytes");
  // The log and the diagnostic give the same reason behind different openings, so a change to the
  // shared wording has to be made in both expectations.
  EXPECT_EQ(fetched.diagnostics,
            std::vector<std::string>{"the request failed: the body to send passed the limit of 5 "
                                     "bytes"});
  EXPECT_EQ(fetched.failureStatus, 69);
  // Checked before the second fetch, which does reach this server.
  EXPECT_EQ(server.seen().size(), 0u);
  // A body within the bound goes.
  EXPECT_EQ(fetch(server.url("/feed"),
                  {{"maximumSize", Value::string("64")}, {"body", Value::string("12345")}})
                .reply,
            "{ok:true}");
}

// An https URL is pointed at a server that speaks plain HTTP, so the TLS handshake cannot
// complete. The exact wording can differ between TLS libraries, so the test pins the opening and
// the word SSL and leaves the rest free.
TEST(RequestOptions, ATlsFailureIsNamedByTheTransfer) {
  TestServer plain(feedRoutes);
  const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/feed";
  const Fetched fetched = fetch(url, {});
  ASSERT_EQ(fetched.diagnostics.size(), 1u);
  EXPECT_TRUE(fetched.diagnostics[0].starts_with("the request failed: ")) << fetched.diagnostics[0];
  EXPECT_NE(fetched.diagnostics[0].find("SSL"), std::string::npos) << fetched.diagnostics[0];
  EXPECT_EQ(fetched.failureStatus, 69);
}

TEST(RequestOptions, AHeadAsksForNoBody) {
  // The reply announces 11 bytes and sends none, as is right for HEAD. A client that waited for
  // them would not finish normally.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false);
  const Fetched fetched = fetch(server.url(), {{"method", Value::string("HEAD")}});
  EXPECT_TRUE(server.receivedRequest().starts_with("HEAD / HTTP/1.1\r\n"))
      << server.receivedRequest();
  // No body is no JSON.
  EXPECT_EQ(fetched.reply, "\"\"");
  // The transfer itself succeeded, so the status is 65, for a body that cannot be read as JSON,
  // and not the 69 of a failed request.
  EXPECT_EQ(fetched.failureStatus, 65);
}

// Fields X-0, X-1, ... each with a value of `bytes` bytes.
Value manyFields(size_t count, size_t bytes) {
  std::vector<Member> members;
  for (size_t i = 0; i < count; ++i)
    members.push_back(
        {Value::string("X-" + std::to_string(i)), Value::string(std::string(bytes, 'v'))});
  return Value::dictionary(members);
}

TEST(RequestOptions, ARefusedHeaderSendsNothing) {
  TestServer server(feedRoutes);
  struct Case {
    const char* name;
    Value headers;
    std::string reason;
  } cases[] = {
      {"a line feed in a value", headers({{"X-A", "1\nHost: evil"}}),
       "expected a header value without CR, LF or NUL, found one in the header X-A"},
      {"a carriage return in a value", headers({{"X-A", "1\r"}}),
       "expected a header value without CR, LF or NUL, found one in the header X-A"},
      {"a NUL in a value",
       Value::dictionary({{Value::string("X-A"), Value::string(std::string("a\0b", 3))}}),
       "expected a header value without CR, LF or NUL, found one in the header X-A"},
      {"a space in a name", headers({{"X A", "1"}}),
       "expected header names that are tokens (letters, digits and !#$%&'*+-.^_`|~) for headers, "
       "found 'X A'"},
      {"a colon in a name", headers({{"X:A", "1"}}),
       "expected header names that are tokens (letters, digits and !#$%&'*+-.^_`|~) for headers, "
       "found 'X:A'"},
      {"an empty name", headers({{"", "1"}}),
       "expected header names that are tokens (letters, digits and !#$%&'*+-.^_`|~) for headers, "
       "found ''"},
      {"a value that is no text",
       Value::dictionary({{Value::string("X-A"), Value::signedInteger(1)}}),
       "expected text for the header X-A"},
      {"a list", record("{\"X-A: 1\"}"), "expected a record of header fields for headers"},
      {"more fields than a request sets", manyFields(257, 1),
       "expected at most 256 header fields for headers, found 257"},
      {"more bytes than a request sets", manyFields(2, 40000),
       "expected at most 65536 bytes of header names and values for headers, found 80006"},
  };
  for (const Case& c : cases) {
    const Fetched fetched = fetch(server.url("/feed"), {{"headers", c.headers}});
    EXPECT_EQ(fetched.reply, "\"\"") << c.name;
    EXPECT_EQ(fetched.diagnostics,
              std::vector<std::string>{"the request was not sent: " + c.reason})
        << c.name;
    EXPECT_EQ(fetched.failureStatus, 69) << c.name;
  }
  EXPECT_EQ(server.seen().size(), 0u);
}

// After 301, 302 and 303 the POST turns into a GET without its body. After 307 and 308 both the
// method and the body are repeated.
TEST(RequestOptions, APostFollowsASeeOtherAsAGetAndATemporaryRedirectWithItsBody) {
  TestServer server(feedRoutes);
  struct Case {
    // Used twice: it goes into the /moved path to choose the redirect, and it labels the failures.
    int status;
    std::string method;  // of the request that follows the redirect
    std::string body;
  } cases[] = {
      {301, "GET", ""},
      {302, "GET", ""},
      {303, "GET", ""},
      {307, "POST", R"({"a":1})"},
      {308, "POST", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    const size_t before = server.seen().size();
    const Fetched fetched = fetch(server.url("/moved/" + std::to_string(c.status)),
                                  {{"method", Value::string("POST")}, {"body", record("{a:1}")}});
    EXPECT_EQ(fetched.reply, "{ok:true}") << c.status;
    const std::vector<SeenRequest> seen = server.seen();
    // Two requests per case: the POST to /moved at index before, and the one that follows to /feed
    // at before + 1. The ASSERT protects both indexes.
    ASSERT_EQ(seen.size(), before + 2) << c.status;
    EXPECT_EQ(seen[before].method, "POST") << c.status;
    EXPECT_EQ(seen[before].body, R"({"a":1})") << c.status;
    EXPECT_EQ(seen[before + 1].method, c.method) << c.status;
    EXPECT_EQ(seen[before + 1].body, c.body) << c.status;
    // When the body is dropped its length must go too, since a GET that still announced 7 bytes
    // would leave the server waiting for them. When the body is kept, the field must appear once
    // and not twice.
    EXPECT_EQ(seen[before + 1].count("Content-Length"), c.body.empty() ? 0u : 1u) << c.status;
  }
}

TEST(RequestOptions, ARedirectToAnotherHostDropsTheHeadersThatCarryCredentials) {
  // Declared before the first server because that server's handler refers to it. Locals are
  // destroyed in reverse order, so this one outlives the handler.
  TestServer other(feedRoutes);
  TestServer first([&](httplib::Server& routes) {
    routes.Get("/feed", [&](const httplib::Request&, httplib::Response& response) {
      // An absolute URL is needed here, since a bare path would lead back to the first server. The
      // two share the loopback address and differ by port.
      response.set_redirect(other.url("/feed"));
    });
  });
  const Fetched fetched =
      fetch(first.url("/feed"), {{"headers", headers({{"Authorization", "Bearer t"},
                                                      {"Proxy-Authorization", "Basic cA=="},
                                                      {"Cookie", "session=s"},
                                                      {"X-Kept", "k"}})}});
  EXPECT_EQ(fetched.reply, "{ok:true}");
  ASSERT_EQ(first.seen().size(), 1u);
  // Shows that the credentials did go to the first server, so their absence from the second is the
  // work of the redirect. Proxy-Authorization is not checked here, because without a proxy it is
  // not sent at all.
  EXPECT_EQ(first.seen()[0].value("Authorization"), "Bearer t");
  EXPECT_EQ(first.seen()[0].value("Cookie"), "session=s");
  ASSERT_EQ(other.seen().size(), 1u);
  const Fields seen = fieldsOf(other.seen()[0]);
  for (const char* secret : {"Authorization", "Proxy-Authorization", "Cookie"})
    EXPECT_FALSE(seen.contains(secret)) << secret;
  // An ordinary header must survive the redirect; otherwise dropping every header would pass the
  // loop above.
  EXPECT_EQ(seen.at("X-Kept"), "k");
}

// Answers /echo with the fields and the body it was sent, as a server that echoes requests does.
void echoRoutes(httplib::Server& routes) {
  const auto echo = [](const httplib::Request& request, httplib::Response& response) {
    std::string fields;
    for (const auto& [name, value] : request.headers)
      fields += (fields.empty() ? "\"" : ",\"") + name + "\":\"" + value + "\"";
    response.set_content("{" + fields + ",\"body\":\"" + request.body + "\"}", "application/json");
  };
  routes.Get("/echo", echo);
  routes.Post("/echo", echo);
}

// A server that echoes the request shows its secrets back: the reply keeps them, as the caller's
// data, and no log line or reason shows them.
TEST(RequestOptions, NoSecretOfTheRequestShowsInTheLogOfAnEchoedReply) {
  TestServer server(echoRoutes);
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  // ann:hunter2 in Base64, as Basic credentials send it
  const std::vector<std::string> secrets = {"hunter2", "YW5uOmh1bnRlcjI=", "t0k3nValue",
                                            "c00kieValue", "pr0xyValue"};
  struct Case {
    const char* name;
    std::string url;
    Arguments arguments;
    std::vector<std::string> echoed;  // of the secrets, those the reply holds
  } cases[] = {
      {"the credentials of the URL",
       "http://ann:hunter2@" + authority + "/echo",
       {},
       {"YW5uOmh1bnRlcjI="}},
      {"a user name and password",
       server.url("/echo"),
       {{"userName", Value::string("ann")}, {"userPassword", Value::string("hunter2")}},
       {"YW5uOmh1bnRlcjI="}},
      {"a bearer token, a cookie and a proxy's credentials",
       server.url("/echo"),
       {{"headers", headers({{"Authorization", "Bearer t0k3nValue"},
                             {"Cookie", "a=c00kieValue; b=2"},
                             {"Proxy-Authorization", "Basic pr0xyValue"}})}},
       {"t0k3nValue", "c00kieValue"}},
      {"a secret in the body echoed",
       server.url("/echo"),
       {{"userName", Value::string("ann")},
        {"userPassword", Value::string("hunter2")},
        {"body", Value::string("my password is hunter2")}},
       {"YW5uOmh1bnRlcjI=", "hunter2"}},
  };
  for (const Case& c : cases) {
    const Fetched fetched = fetch(c.url, c.arguments);
    for (const std::string& secret : c.echoed)
      EXPECT_NE(fetched.reply.find(secret), std::string::npos) << c.name << ": " << secret;
    ASSERT_FALSE(fetched.log.empty()) << c.name;
    EXPECT_NE(fetched.log[0].find("xxxxx"), std::string::npos) << c.name << ": " << fetched.log[0];
    for (const std::vector<std::string>& shown : {fetched.log, fetched.diagnostics})
      for (const std::string& line : shown)
        for (const std::string& secret : secrets)
          EXPECT_EQ(line.find(secret), std::string::npos) << c.name << ": " << line;
  }
  // a reason phrase, which the server writes, is masked too
  RawServer echoingReason("HTTP/1.1 401 Basic YW5uOmh1bnRlcjI=\r\nContent-Length: 2\r\n\r\n[]",
                          false);
  const Fetched refused =
      fetch("http://ann:hunter2@127.0.0.1:" + std::to_string(echoingReason.port()) + "/", {});
  EXPECT_EQ(refused.diagnostics, std::vector<std::string>{"the server answered 401 xxxxx"});
}

// Answers every method on /target with {"ok":true} and /CODE with a redirect of that code to
// `location` + "/target".
std::function<void(httplib::Server&)> redirectRoutes(std::string location) {
  return [location](httplib::Server& routes) {
    const auto answer = [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"ok":true})", "application/json");
    };
    const auto moved = [location](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_header("Location", location + "/target");
    };
    for (auto route : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                       &httplib::Server::Patch, &httplib::Server::Delete}) {
      (routes.*route)("/target", answer);
      (routes.*route)(R"(/(\d+))", moved);
    }
  };
}

// Every method answered by every redirect code, to the same origin and to another (127.0.0.2):
// what reaches the target, or that the redirect is not followed.
TEST(RequestOptions, ARedirectOfEveryMethodAndCodeWithinAndAcrossOrigins) {
  TestServer other(redirectRoutes(""), "127.0.0.2");
  TestServer same(redirectRoutes(""));
  TestServer across(redirectRoutes("http://127.0.0.2:" + std::to_string(other.port())));
  const int codes[] = {301, 302, 303, 307, 308};
  struct Case {
    const char* method;
    // for each code: the method that reaches the target within the origin, then across; "-"
    // when the redirect is not followed
    std::pair<const char*, const char*> arrives[5];
  } cases[] = {
      {"GET", {{"GET", "GET"}, {"GET", "GET"}, {"GET", "GET"}, {"GET", "GET"}, {"GET", "GET"}}},
      {"HEAD",
       {{"HEAD", "HEAD"}, {"HEAD", "HEAD"}, {"HEAD", "HEAD"}, {"HEAD", "HEAD"}, {"HEAD", "HEAD"}}},
      {"POST", {{"GET", "GET"}, {"GET", "GET"}, {"GET", "GET"}, {"POST", "-"}, {"POST", "-"}}},
      {"PUT", {{"PUT", "-"}, {"PUT", "-"}, {"GET", "GET"}, {"PUT", "-"}, {"PUT", "-"}}},
      {"PATCH", {{"PATCH", "-"}, {"PATCH", "-"}, {"GET", "GET"}, {"PATCH", "-"}, {"PATCH", "-"}}},
      {"DELETE",
       {{"DELETE", "-"}, {"DELETE", "-"}, {"GET", "GET"}, {"DELETE", "-"}, {"DELETE", "-"}}},
  };
  for (const Case& c : cases)
    for (size_t code = 0; code < 5; ++code)
      for (bool acrossOrigins : {false, true}) {
        TestServer& first = acrossOrigins ? across : same;
        TestServer& target = acrossOrigins ? other : same;
        const std::string expected = acrossOrigins ? c.arrives[code].second : c.arrives[code].first;
        const std::string name = std::string(c.method) + " " + std::to_string(codes[code]) +
                                 (acrossOrigins ? " to another origin" : " within the origin");
        const bool hasBody = std::string_view(c.method) != "GET" && c.method != std::string("HEAD");
        Arguments arguments = {
            {"method", Value::string(c.method)},
            {"headers", headers({{"Authorization", "Bearer t"}, {"X-Api-Key", "k"}})}};
        if (hasBody) arguments["body"] = record("{a:1}");
        const size_t before = target.seen().size() + (acrossOrigins ? 0 : 1);
        const Fetched fetched = fetch(first.url("/" + std::to_string(codes[code])), arguments);
        const std::vector<SeenRequest> seen = target.seen();
        if (expected == "-") {
          EXPECT_EQ(seen.size(), before - (acrossOrigins ? 0 : 1)) << name;
          EXPECT_EQ(fetched.failureStatus, 69) << name;
          const std::string told = "the redirect to " + other.url("/target") +
                                   " was not followed: a " + c.method +
                                   " goes on to no other origin";
          EXPECT_THAT(fetched.diagnostics, testing::Contains(told)) << name;
          continue;
        }
        ASSERT_EQ(seen.size(), before + 1) << name;
        const SeenRequest& arrived = seen.back();
        EXPECT_EQ(arrived.target, "/target") << name;
        EXPECT_EQ(arrived.method, expected) << name;
        EXPECT_EQ(arrived.body, expected == "GET" || expected == "HEAD" ? "" : R"({"a":1})")
            << name;
        EXPECT_EQ(arrived.count("Content-Type"), arrived.body.empty() ? 0u : 1u) << name;
        EXPECT_EQ(arrived.value("Authorization"), acrossOrigins ? "(absent)" : "Bearer t") << name;
        EXPECT_EQ(fetched.reply, expected == "HEAD" ? "\"\"" : "{ok:true}") << name;
      }
}

// The last line of standard error: a reason comes after every log line.

// With "response" the reply is the last response: its status, its header fields as the server
// sent them (names in lower case, in the order each first came, a repeated one joined by ", ",
// a folded one whole, set-cookie a list) and its value; a status of 400 or more is data then,
// and still the command's failure for a caller who asks for failures.
TEST(Response, TheReplyIsTheStatusTheFieldsInTheirOrderAndTheValue) {
  const Arguments response = {{"response", Value::sharedTrue()}};
  struct Case {
    const char* name;
    std::string answer;
    Arguments arguments;
    std::string reply;
    std::optional<int> failureStatus;
  } cases[] = {
      {"fields in order, repeated, folded, and two cookies",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Trace: a\r\n"
       "Set-Cookie: id=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT\r\nVary: Accept\r\n"
       "x-trace:  b \r\nX-Folded: first\r\n second\r\nSet-Cookie: theme=dark\r\n"
       "Content-Length: 7\r\n\r\n{\"a\":1}",
       response,
       R"({status:200, headers:{|content-type|:"application/json", |x-trace|:"a, b", )"
       R"(|set-cookie|:{"id=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "theme=dark"}, )"
       R"(vary:"Accept", |x-folded|:"first second", |content-length|:"7"}, value:{a:1}})",
       std::nullopt},
      {"a 404 whose body is not JSON",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\n"
       "<p>no</p>",
       response,
       R"({status:404, headers:{|content-type|:"text/html", |content-length|:"9"}, )"
       R"(value:missing value})",
       69},
      {"a body that is not UTF-8", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n[\xFF]", response,
       R"({status:200, headers:{|content-length|:"3"}, value:missing value})", 65},
      {"JSON Lines",
       "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nContent-Length: 8\r\n\r\n"
       "[1]\n[,]\n",
       {{"response", Value::sharedTrue()}, {"lines", Value::sharedTrue()}},
       R"({status:200, headers:{|content-type|:"application/x-ndjson", |content-length|:"8"}, )"
       R"(value:{{1}, ""}})",
       65},
      {"without it, as ever",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
       {},
       "{a:1}",
       69},
  };
  for (const Case& c : cases) {
    RawServer server(c.answer, false);
    const Fetched fetched = fetch(server.url(), c.arguments);
    EXPECT_EQ(fetched.reply, c.reply) << c.name;
    EXPECT_EQ(fetched.failureStatus, c.failureStatus) << c.name;
  }
}

TEST(Response, ARedirectGivesTheLastResponseAndARequestWithoutOneTheEmptyReply) {
  TestServer server([](httplib::Server& routes) {
    routes.Get("/moved", [](const httplib::Request&, httplib::Response& answer) {
      answer.status = 302;
      answer.set_header("Location", "/feed");
    });
    routes.Get("/feed", [](const httplib::Request&, httplib::Response& answer) {
      answer.set_content("[1]", "application/json");
    });
  });
  const Arguments response = {{"response", Value::sharedTrue()}};
  const Fetched moved = fetch(server.url("/moved"), response);
  EXPECT_TRUE(moved.reply.starts_with("{status:200, headers:{")) << moved.reply;
  EXPECT_NE(moved.reply.find(R"(|content-type|:"application/json")"), std::string::npos);
  EXPECT_EQ(moved.reply.find("location"), std::string::npos) << moved.reply;
  EXPECT_TRUE(moved.reply.ends_with("}, value:{1}}")) << moved.reply;
  RefusingPort refusing;
  const Fetched failed =
      fetch("http://127.0.0.1:" + std::to_string(refusing.port()) + "/", response);
  EXPECT_EQ(failed.reply, "\"\"");
  EXPECT_EQ(failed.failureStatus, 69);
}

// On the command line: the record whatever the status, and --fail failing the 404 as ever.
TEST(Response, TheCommandLinePrintsTheRecordAndFailStillFailsA404) {
  const std::string answer =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\n\r\n{\"message\":\"none\"}";
  for (bool fail : {false, true}) {
    RawServer server(answer, false);
    std::vector<std::string> arguments = {"-q", "fetch", server.url(), "--response"};
    if (fail) arguments.insert(arguments.begin() + 1, "--fail");
    const Process run = runTarn(arguments);
    EXPECT_EQ(run.status, fail ? 69 : 0);
    EXPECT_EQ(run.out, fail ? "\n"
                            : "{status:404, headers:{|content-length|:\"18\"}, "
                              "value:{message:\"none\"}}\n");
    EXPECT_EQ(run.err, "the server answered 404 Not Found\n");
  }
}

// The last line of standard error: a reason comes after every log line.
std::string lastLine(const std::string& err) {
  const std::vector<std::string> all = lines(err);
  return all.empty() ? "(none)" : all.back();
}

TEST(TarnFetch, EachFailureSaysWhyAndFailExitsWithItsStatus) {
  RefusingPort refusing;
  RawServer silent("", true);
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"ok":true})", "application/json");
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content(R"({"message":"no such item"})", "application/json");
    });
    routes.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content("<h1>oops</h1>", "text/html");
    });
    routes.Get("/latin", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("[\"caf\xE9\"]", "application/json; charset=ISO-8859-1");
    });
    routes.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html></html>", "text/html");
    });
    routes.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/loop");
    });
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;     // without --fail; with it a failure's reply is empty
    std::string reason;  // the last line of standard error
    int failStatus;      // the exit status with --fail (0 without it, always)
  } cases[] = {
      {"a refused port",
       {refused},
       "\n",
       "the request failed: Failed to connect to 127.0.0.1 port " +
           std::to_string(refusing.port()) + ": Couldn't connect to server",
       69},
      {"no scheme",
       {"example.com/items.json"},
       "\n",
       "the request was not sent: not a well-formed URL: it has no scheme (such as https://)",
       69},
      // A scheme starts with a letter: a host and port are no scheme.
      {"a host and port without a scheme",
       {"127.0.0.1:8080/x.json"},
       "\n",
       "the request was not sent: not a well-formed URL: it has no scheme (such as https://)",
       69},
      {"a file URL",
       {"file:///etc/hostname"},
       "\n",
       "the request was not sent: not an http or https URL: its scheme is file",
       69},
      {"a status of 404 with a JSON body",
       {server.url("/missing")},
       "{message:\"no such item\"}\n",
       "the server answered 404 Not Found",
       69},
      {"a status of 500 with a page",
       {server.url("/broken")},
       "\n",
       "at line 1, column 1 (byte 0): Illegal start of token [<]",
       69},
      {"a Latin-1 body",
       {server.url("/latin")},
       "\n",
       "the body is not UTF-8 text (its declared charset is ISO-8859-1)",
       65},
      {"a page that is no JSON",
       {server.url("/page")},
       "\n",
       "at line 1, column 1 (byte 0): Illegal start of token [<]",
       65},
      {"a redirect loop",
       {server.url("/loop")},
       "\n",
       "the request failed: Maximum (10) redirects followed",
       69},
      {"no data within the time limit",
       {silent.url(), "--time-limit", "0.3"},
       "\n",
       "the request failed: no data came within the time limit of 0.3 seconds",
       69},
      {"a password without a user name",
       {server.url("/ok"), "--user-password", "pw"},
       "{ok:true}\n",
       "a password without a user name: no credentials sent",
       0},
      {"a header value holding a secret is never shown",
       {server.url("/ok"), "--header", "Authorization: Bearer s3cr3t", "--header",
        "Cookie: id=s3cr3t"},
       "{ok:true}\n",
       "(none)",
       0},
  };
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      std::vector<std::string> arguments = {"-q"};
      if (fail) arguments.push_back("--fail");
      arguments.push_back("fetch");
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      const Process run = runTarn(arguments);
      const std::string label = std::string(c.name) + (fail ? " with --fail" : "");
      EXPECT_EQ(run.status, fail ? c.failStatus : 0) << label << ": " << run.err;
      EXPECT_EQ(run.out, fail && c.failStatus ? "\n" : c.out) << label;
      EXPECT_EQ(lastLine(run.err), c.reason) << label << ":\n" << run.err;
      EXPECT_EQ(run.err.find("s3cr3t"), std::string::npos) << label;
    }
  }
}

// The output shows where the script stopped. In the first case {1} comes from the first statement
// and the empty line from the failed fetch; the third statement would have added a line of its
// own, so its absence shows that it did not run.
TEST(TarnFetch, UnderFailTheFirstFailingStatementEndsTheScriptWithItsStatus) {
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content(R"({"message":"no such item"})", "application/json");
    });
  });
  // The address holds the server's port, so the statement is put together at run time, with the
  // URL in the quotes of the script language.
  const std::string fetchMissing = "fetch JSON from \"" + server.url("/missing") + "\"";
  // The expected output is one line per statement that ran, and a failed one leaves its line
  // empty. The misspelled statement in the last case leaves no line at all, yet it still sets the
  // status to 65.
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } cases[] = {
      {{"-q", "-f", "-e", "read JSON from \"[1]\"", "-e", fetchMissing, "-e",
        "make JSON from {a:1}"},
       69,
       "{1}\n\n"},
      {{"-q", "-f", "-e", "make JSON from 5", "-e", "read JSON from \"[1]\""}, 65, "\n"},
      {{"-q", "-f", "-e", "read JSON from \"[1\"", "-e", "read JSON from \"[1]\""}, 65, "\n"},
      // without --fail every statement runs, and the status is 0
      {{"-q", "-e", "read JSON from \"[1]\"", "-e", fetchMissing, "-e", "make JSON from 5"},
       0,
       "{1}\n{message:\"no such item\"}\n\n"},
      // a refused statement is not a failed command: the others still run
      {{"-q", "-f", "-e", "reed JSON from \"[1]\"", "-e", "read JSON from \"[2]\""}, 65, "{2}\n"},
  };
  for (const Case& c : cases) {
    const Process run = runTarn(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[3] << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments[3];
  }
}

// The two forms are written differently on purpose: put in lower case against PUT, and a token
// with spaces around it against a bare t. They must still come out as the same method, body and
// fields.
TEST(TarnFetch, StatementsAndTheCommandLineSendTheSameRequest) {
  TestServer server(feedRoutes);
  const Process line = runTarn({"-q", "fetch", server.url("/feed"), "--method", "put", "--body",
                                "{name:\"x\"}", "--header", "X-Token:  t  ", "--header",
                                "Accept: application/json", "--time-limit", "5"});
  // Names such as X-Token hold a hyphen, so the record writes them between bars.
  const Process statement = runTarn({"-q", "-e",
                                     "fetch JSON from \"" + server.url("/feed") +
                                         "\" method \"PUT\" body {name:\"x\"} headers "
                                         "{|X-Token|:\"t\", |Accept|:\"application/json\"} "
                                         "time limit 5"});
  EXPECT_EQ(line.out, "{ok:true}\n") << line.err;
  EXPECT_EQ(statement.out, "{ok:true}\n") << statement.err;
  const std::vector<SeenRequest> seen = server.seen();
  // The ASSERT guards the indexes below. The command line ran first, so its request is seen[0] and
  // the statement's is seen[1].
  ASSERT_EQ(seen.size(), 2u);
  for (const SeenRequest& request : seen) {
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.body, R"({"name":"x"})");
  }
  EXPECT_EQ(fieldsOf(seen[0]), fieldsOf(seen[1]));
  // The comparison above would also pass if both carried the same wrong value, so the trimmed
  // token is pinned separately.
  EXPECT_EQ(fieldsOf(seen[0]).at("X-Token"), "t");
}

TEST(TarnFetch, ARefusedOptionIsAUsageErrorBeforeAnyRequest) {
  TestServer server(feedRoutes);
  struct Case {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"--header", "X-A: 1\r\nHost: elsewhere"},
       "tarn: --header: expected a header value without CR, LF or NUL, found one in the header "
       "X-A\n"},
      {{"--header", "X A: 1"},
       "tarn: --header: expected header names that are tokens (letters, digits and "
       "!#$%&'*+-.^_`|~) for headers, found 'X A'\n"},
      {{"--header", "no colon"}, "tarn: --header expects Name: value, not no colon\n"},
      {{"--method", "FETCH"},
       "tarn: --method: expected GET, POST, PUT, PATCH, DELETE or HEAD for method, found "
       "'FETCH'\n"},
      {{"--time-limit", "0"},
       "tarn: --time-limit: expected a number of seconds above 0 and at most 300 for time limit, "
       "found '0'\n"},
      {{"--time-limit", "\"soon\""},
       "tarn: --time-limit: expected a number for time limit, found text\n"},
      {{"--time-limit", "soon"},
       "tarn: --time-limit is not valid source syntax: line 1, column 1: expected a value, found "
       "'s'\n"},
      {{"--body", "5"}, "tarn: --body: expected a record, a list or text for body, found '5'\n"},
      {{"--body", "{a:"},
       "tarn: --body is not valid source syntax: line 1, column 4: expected a value, found end of "
       "text\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"-q", "fetch", server.url("/feed")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Process run = runTarn(arguments);
    EXPECT_EQ(run.status, 64) << c.options[1];
    EXPECT_EQ(run.out, "") << c.options[1];
    EXPECT_EQ(run.err, c.err) << c.options[1];
  }
  EXPECT_EQ(server.seen().size(), 0u);
}

}  // namespace
}  // namespace tarn
