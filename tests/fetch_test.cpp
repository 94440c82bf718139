#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>

#include "app/ScriptingDefinition.h"
#include "app/fetchJSONFromURL.h"
#include "host/codec/DescriptorText.h"
#include "platform/SystemLog.h"
#include "tests/IsolatedTarn.h"
#include "tests/LoopbackServers.h"
#include "tests/TarnProcess.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using Arguments = std::map<std::string, Value>;

// No password from the environment of whoever runs the tests.
class NoPasswordInTheEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { unsetenv("TARN_USER_PASSWORD"); }
};
const auto* const noPasswordInTheEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoPasswordInTheEnvironment);

constexpr const char* emptyReply = "\"\"";
constexpr const char* noDataLine = "Data retrieved from URL is: (null)";
constexpr const char* failureLine = "Failed to parse the JSON from the url supplied by AppleScript";

std::string dataLine(std::string_view fetched) {
  return "Data retrieved from URL is: " + std::string(fetched);
}
std::string cleaningLine(std::string_view url) {
  return "Feed cleaning requested for: " + std::string(url);
}
std::string readerLine(std::string_view error) {
  return "-JSONValue failed. Error is: " + std::string(error);
}

const Arguments cleaning = {{std::string(argumentKey::cleanFeed), Value::sharedTrue()}};

Arguments credentials(std::string_view name, std::string_view password) {
  return {{std::string(argumentKey::userName), Value::string(name)},
          {std::string(argumentKey::userPassword), Value::string(password)}};
}

// Routes that answer GET /feed with the body and status.
std::function<void(httplib::Server&)> answering(std::string body, int status = 200,
                                                std::string contentType = "application/json") {
  return [=](httplib::Server& routes) {
    routes.Get("/feed", [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, contentType);
    });
  };
}

// The reply in source syntax and the log lines of one performed command.
struct Fetched {
  std::string reply;
  std::vector<std::string> log;
};

Fetched perform(std::optional<Descriptor> directParameter, const Arguments& arguments = {},
                std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  fetchJSONFromURL command;
  command.setDirectParameter(std::move(directParameter));
  command.setEvaluatedArguments(arguments);
  if (timeout) command.setTimeoutIntervalForTesting(*timeout);
  ScopedLogCapture capture;
  const ScriptResult result = command.performDefaultImplementation();
  if (std::holds_alternative<std::string>(result)) return {"(not a descriptor)", capture.lines()};
  return {descriptorText(replyDescriptor(result)), capture.lines()};
}

Fetched fetch(const std::string& url, const Arguments& arguments = {},
              std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  return perform(Descriptor::text(url), arguments, timeout);
}

void expectNoLineHolds(const std::vector<std::string>& log, std::string_view secret,
                       std::string_view name) {
  for (const std::string& line : log)
    EXPECT_EQ(line.find(secret), std::string::npos) << name << ": " << line;
}

// A file with JSON in it that no fetch may read.
class FileOnDisk {
 public:
  static constexpr const char* contents = "[\"secret from disk\"]";
  FileOnDisk()
      : path_(std::filesystem::temp_directory_path() /
              ("tarn-fetch-test-" + std::to_string(getpid()) + ".json")) {
    std::ofstream(path_) << contents;
  }
  ~FileOnDisk() { std::filesystem::remove(path_); }
  std::string url() const { return "file://" + path_.string(); }

 private:
  std::filesystem::path path_;
};

TEST(fetchJSONFromURL, ReadsACleanedFeedIntoARecord) {
  const std::string feed = R"(handleFeed({"title":"it\'s here","items":[1,2]}))";
  TestServer server(answering(feed, 200, "application/javascript"));
  const Fetched fetched = fetch(server.url("/feed"), cleaning);
  EXPECT_EQ(fetched.reply, R"({title:"it's here", items:{1, 2}})");
  EXPECT_EQ(fetched.log,
            (std::vector<std::string>{dataLine(feed), cleaningLine(server.url("/feed"))}));
}

TEST(fetchJSONFromURL, ReadsPlainJsonWithoutCleaning) {
  const std::string json = R"({"name":"Ann","tags":[1,true,null],"n":-1.5})";
  TestServer server(answering(json));
  const Fetched fetched = fetch(server.url("/feed"));
  EXPECT_EQ(fetched.reply, R"({name:"Ann", tags:{1, true, missing value}, n:-1.5})");
  EXPECT_EQ(fetched.log, std::vector<std::string>{dataLine(json)});
}

TEST(fetchJSONFromURL, SendsAPlainGetWithBasicCredentialsOnlyWhenBothAreGiven) {
  constexpr const char* absent = "(absent)";
  struct Case {
    const char* name;
    Arguments arguments;
    std::string authorization;
  } cases[] = {
      {"both given", credentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"a colon in the password is kept", credentials("ann", "p:w"), "Basic YW5uOnA6dw=="},
      {"spaces are not trimmed", credentials(" ann ", " pw "), "Basic IGFubiA6IHB3IA=="},
      {"a password outside ASCII goes as UTF-8", credentials("test", "123\xC2\xA3"),
       "Basic dGVzdDoxMjPCow=="},
      {"both outside ASCII", credentials("Jos\xC3\xA9", "p\xC3\xA4ssw\xC3\xB6rd"),
       "Basic Sm9zw6k6cMOkc3N3w7ZyZA=="},
      {"no credentials", {}, absent},
      {"only the user name", {{std::string(argumentKey::userName), Value::string("ann")}}, absent},
      {"only the password",
       {{std::string(argumentKey::userPassword), Value::string("pw")}},
       absent},
      {"an empty user name", credentials("", "pw"), absent},
      {"an empty password", credentials("ann", ""), absent},
      {"both empty", credentials("", ""), absent},
      {"a user name that is not text",
       {{std::string(argumentKey::userName), Value::signedInteger(7)},
        {std::string(argumentKey::userPassword), Value::string("pw")}},
       absent},
  };
  TestServer server(answering(R"({"ok":true})"));
  for (const Case& c : cases) {
    const size_t before = server.seen().size();
    const Fetched fetched = fetch(server.url("/feed"), c.arguments);
    EXPECT_EQ(fetched.reply, "{ok:true}") << c.name;
    EXPECT_EQ(fetched.log, std::vector<std::string>{dataLine(R"({"ok":true})")}) << c.name;
    if (auto password = c.arguments.find(std::string(argumentKey::userPassword));
        password != c.arguments.end() && password->second.isString() &&
        !password->second.string().empty())
      expectNoLineHolds(fetched.log, password->second.string(), c.name);

    const std::vector<SeenRequest> seen = server.seen();
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    const SeenRequest& got = seen.back();
    EXPECT_EQ(got.method, "GET") << c.name;
    EXPECT_EQ(got.target, "/feed") << c.name;
    EXPECT_EQ(got.body, "") << c.name;
    EXPECT_EQ(got.count("Content-Length") + got.count("Transfer-Encoding"), 0u) << c.name;
    EXPECT_EQ(got.value("Cache-Control"), "no-cache") << c.name;
    EXPECT_EQ(got.value("Pragma"), "no-cache") << c.name;
    EXPECT_EQ(got.count("Authorization"), c.authorization == absent ? 0u : 1u) << c.name;
    EXPECT_EQ(got.value("Authorization"), c.authorization) << c.name;
  }
}

TEST(fetchJSONFromURL, TheCleaningPassEndToEnd) {
  struct Case {
    const char* name;
    std::string body;
    Arguments arguments;
    std::string reply;
    const char* readerError;  // the reader's text when it refuses the cleaned text
  } cases[] = {
      {"no match: nothing deleted, only apostrophes change", R"({"a":"x(y","b":"it\'s"})", cleaning,
       R"({a:"x(y", b:"it's"})", nullptr},
      {"a ; after the wrapper goes with its )", R"(cb({"a":1});)", cleaning, "{a:1}", nullptr},
      {"a final line break goes with the )", "cb({\"a\":1})\n", cleaning, "{a:1}", nullptr},
      {"a ; and a line break, as real feeds end", "cb({\"a\":1});\n", cleaning, "{a:1}", nullptr},
      {"anything else after the ) leaves it behind", R"(cb({"a":1}) x)", cleaning, emptyReply,
       "Illegal start of token [)]"},
      {"nested wrapper leaves a ) behind", R"(f(g({"a":1})))", cleaning, emptyReply,
       "Illegal start of token [)]"},
      {"spaces around an array", "cb ( [1,2] )", cleaning, "{1, 2}", nullptr},
      {"exactly the opening", "cb(", cleaning, emptyReply, "Unexpected end of input"},
      {"line breaks before the wrapper go with it", "\r\n\n  cb({\"a\":1})", cleaning, "{a:1}",
       nullptr},
      {"an escaped backslash then an apostrophe becomes an illegal escape", R"(cb({"a":"x\\'y"}))",
       cleaning, emptyReply, "Illegal escape character"},
      {"CleanFeed with a false value still cleans",
       "cb([1])",
       {{std::string(argumentKey::cleanFeed), Value::sharedFalse()}},
       "{1}",
       nullptr},
      {"CleanFeed with any value still cleans",
       "cb([1])",
       {{std::string(argumentKey::cleanFeed), Value::string("no")}},
       "{1}",
       nullptr},
      {"the last code unit taken off splits a pair: no UTF-8 form to read",
       "cb([1]\xF0\x9F\x98\x80", cleaning, emptyReply, "Input was 'nil'"},
      {"without CleanFeed the wrapper stays",
       "cb([1])",
       {},
       emptyReply,
       "Illegal start of token [c]"},
  };
  TestServer server([&](httplib::Server& routes) {
    routes.Get(R"(/case/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
      response.set_content(cases[std::stoul(request.matches[1])].body, "application/javascript");
    });
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string url = server.url("/case/" + std::to_string(i));
    std::vector<std::string> log = {dataLine(c.body)};
    if (!c.arguments.empty()) log.push_back(cleaningLine(url));
    if (c.readerError) log.insert(log.end(), {readerLine(c.readerError), failureLine});
    const Fetched fetched = fetch(url, c.arguments);
    EXPECT_EQ(fetched.reply, c.reply) << c.name;
    EXPECT_EQ(fetched.log, log) << c.name;
  }
}

TEST(fetchJSONFromURL, EveryFailureLogsItsLineAndRepliesWithEmptyText) {
  RefusingPort refusing;
  RawServer silent("", true);
  FileOnDisk file;
  const std::string html = "<html><body>Internal Server Error</body></html>";
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/not-utf8", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("[\"\xFF\xFE\"]", "application/json");
    });
    routes.Get("/overlong", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("[\"\xC0\xAF\"]", "application/json");
    });
    routes.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("", "application/json");
    });
    routes.Get("/error", [&](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content(html, "text/html");
    });
    routes.Get("/to-file", [&](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(file.url());
    });
  });
  struct Case {
    const char* name;
    std::optional<Descriptor> directParameter;
    std::vector<std::string> log;
  } cases[] = {
      {"connection refused",
       Descriptor::text("http://127.0.0.1:" + std::to_string(refusing.port()) + "/"),
       {noDataLine, failureLine}},
      {"a server that sends nothing past the time-out",
       Descriptor::text(silent.url()),
       {noDataLine, failureLine}},
      {"a body that is not UTF-8",
       Descriptor::text(server.url("/not-utf8")),
       {noDataLine, failureLine}},
      {"a body with an overlong UTF-8 form",
       Descriptor::text(server.url("/overlong")),
       {noDataLine, failureLine}},
      {"an empty body",
       Descriptor::text(server.url("/empty")),
       {dataLine(""), readerLine("Unexpected end of input"), failureLine}},
      {"an HTML error page with status 500",
       Descriptor::text(server.url("/error")),
       {dataLine(html), readerLine("Illegal start of token [<]"), failureLine}},
      {"a malformed URL", Descriptor::text("http://exa mple.com"), {noDataLine, failureLine}},
      {"a file URL", Descriptor::text(file.url()), {noDataLine, failureLine}},
      {"a redirect to a file URL",
       Descriptor::text(server.url("/to-file")),
       {noDataLine, failureLine}},
      {"no direct parameter", std::nullopt, {noDataLine, failureLine}},
      {"a URL text with a lone surrogate",
       Descriptor::text(std::u16string(u"http://127.0.0.1/\xD800")),
       {noDataLine, failureLine}},
      {"a direct parameter that is not text",
       Descriptor::list({*Descriptor::text(server.url("/empty"))}),
       {noDataLine, failureLine}},
  };
  for (const Case& c : cases) {
    const Fetched fetched = perform(c.directParameter, {}, 300ms);
    EXPECT_EQ(fetched.reply, emptyReply) << c.name;
    EXPECT_EQ(fetched.log, c.log) << c.name;
    expectNoLineHolds(fetched.log, "secret from disk", c.name);
  }
  EXPECT_EQ(silent.acceptedConnections(), 1) << "the silent server was asked";
}

TEST(fetchJSONFromURL, FollowsARedirectToAnotherHostWithoutTheCredentials) {
  // The other host answers only a request with credentials.
  const std::string unauthorized = "<html><body>401 Unauthorized</body></html>";
  TestServer other([&](httplib::Server& routes) {
    routes.Get("/feed", [&](const httplib::Request& request, httplib::Response& response) {
      if (request.has_header("Authorization")) {
        response.set_content(R"({"leaked":true})", "application/json");
      } else {
        response.status = 401;
        response.set_content(unauthorized, "text/html");
      }
    });
  });
  TestServer first([&](httplib::Server& routes) {
    routes.Get("/feed", [&](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(other.url("/feed"));
    });
  });
  const Fetched fetched = fetch(first.url("/feed"), credentials("ann", "secret"));
  EXPECT_EQ(fetched.reply, emptyReply);
  EXPECT_EQ(fetched.log,
            (std::vector<std::string>{dataLine(unauthorized),
                                      readerLine("Illegal start of token [<]"), failureLine}));
  ASSERT_EQ(first.seen().size(), 1u);
  EXPECT_EQ(first.seen()[0].value("Authorization"), "Basic YW5uOnNlY3JldA==");
  ASSERT_EQ(other.seen().size(), 1u);
  EXPECT_EQ(other.seen()[0].count("Authorization"), 0u);
  EXPECT_EQ(other.seen()[0].value("Cache-Control"), "no-cache");
}

TEST(fetchJSONFromURL, LogsItsLinesInOrderWhenACleanedFeedCannotBeRead) {
  const std::string feed = R"(cb({"a":1}));)";
  TestServer server(answering(feed));
  RefusingPort refusing;
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/feed";
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> log;
  } cases[] = {
      {"a text left unreadable",
       server.url("/feed"),
       {dataLine(feed), cleaningLine(server.url("/feed")), readerLine("Illegal start of token [)]"),
        failureLine}},
      {"no text at all: nothing to read",
       refusedUrl,
       {noDataLine, cleaningLine(refusedUrl), failureLine}},
  };
  for (const Case& c : cases) {
    const Fetched fetched = fetch(c.url, cleaning);
    EXPECT_EQ(fetched.reply, emptyReply) << c.name;
    EXPECT_EQ(fetched.log, c.log) << c.name;
  }
}

TEST(fetchJSONFromURL, TheCleaningLineMasksThePasswordOfAUrl) {
  TestServer server(answering("[1]"));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    std::string url;
    std::string logged;
    const char* secret;
  } cases[] = {
      {"user and password", "http://ann:secret@" + host + "/feed",
       "http://ann:xxxxx@" + host + "/feed", "secret"},
      {"an @ in the password", "http://ann:se@cret@" + host + "/feed",
       "http://ann:xxxxx@" + host + "/feed", "cret"},
      {"an empty password", "http://ann:@" + host + "/feed", "http://ann:xxxxx@" + host + "/feed",
       nullptr},
      {"a query and fragment after", "http://ann:secret@" + host + "/feed?to=a@b:c#x",
       "http://ann:xxxxx@" + host + "/feed?to=a@b:c#x", "secret"},
      {"a malformed URL", "http://ann:sec ret@exa mple.com/", "http://ann:xxxxx@exa mple.com/",
       "sec ret"},
      {"only a user name", "http://ann@" + host + "/feed", "http://ann@" + host + "/feed", nullptr},
      {"no user-info", "http://" + host + "/feed", "http://" + host + "/feed", nullptr},
      {"an @ and a colon in the path", "http://" + host + "/a:b@c", "http://" + host + "/a:b@c",
       nullptr},
      {"a raw ? in the password", "http://ann:se?cret@" + host + "/x",
       "http://ann:xxxxx@" + host + "/x", "se?cret"},
      {"a raw # in the password", "http://ann:se#cret@" + host + "/x",
       "http://ann:xxxxx@" + host + "/x", "se#cret"},
      {"a raw / in the password", "http://ann:se/cret@" + host + "/x",
       "http://ann:xxxxx@" + host + "/x", "cret"},
      {"no scheme", "ann:secret@" + host + "/x", "ann:xxxxx@" + host + "/x", "secret"},
      {"one slash after the scheme", "http:/ann:secret@" + host + "/x",
       "http:/ann:xxxxx@" + host + "/x", "secret"},
      {"a scheme in capitals", "HTTPS://ann:secret@" + host + "/x",
       "HTTPS://ann:xxxxx@" + host + "/x", "secret"},
      {"a percent-encoded @ in the password", "http://ann:se%40cret@" + host + "/x",
       "http://ann:xxxxx@" + host + "/x", "cret"},
      {"a percent-encoded colon", "http://ann%3Asecret@" + host + "/x",
       "http://ann%3Axxxxx@" + host + "/x", "secret"},
  };
  for (const Case& c : cases) {
    const Fetched fetched = fetch(c.url, cleaning);
    ASSERT_GE(fetched.log.size(), 2u) << c.name;
    EXPECT_EQ(fetched.log[1], cleaningLine(c.logged)) << c.name;
    if (c.secret) expectNoLineHolds(fetched.log, c.secret, c.name);
  }
}

TEST(fetchJSONFromURL, NoLogLineHoldsThePassword) {
  const std::string unauthorized = "<html>401 Unauthorized</html>";
  TestServer server(answering(unauthorized, 401, "text/html"));
  RefusingPort refusing;
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/feed";
  struct Case {
    const char* name;
    std::string url;
    Arguments arguments;
  } cases[] = {
      {"an unreadable reply", server.url("/feed"), credentials("ann", "hunter2")},
      {"a refused request", refusedUrl, credentials("ann", "hunter2")},
      {"a malformed URL", "http://exa mple.com/", credentials("ann", "hunter2")},
      {"in the URL too", "http://ann:hunter2@127.0.0.1:" + std::to_string(server.port()) + "/feed",
       credentials("ann", "hunter2")},
  };
  for (Case& c : cases) {
    c.arguments.insert(cleaning.begin(), cleaning.end());
    const Fetched fetched = fetch(c.url, c.arguments);
    EXPECT_EQ(fetched.reply, emptyReply) << c.name;
    EXPECT_EQ(fetched.log.back(), failureLine) << c.name;
    expectNoLineHolds(fetched.log, "hunter2", c.name);
  }
}

// --- the built binary -------------------------------------------------------------------------

TEST(TarnFetch, PrintsTheCleanedFeedAsARecord) {
  const std::string feed = R"(handleFeed({"title":"it\'s here","items":[1,2]}))";
  TestServer server(answering(feed, 200, "application/javascript"));
  const Process run = runTarn({"fetch", server.url("/feed"), "--clean-feed"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{title:\"it's here\", items:{1, 2}}\n");
  // the mirrored line escapes the feed's backslash
  EXPECT_EQ(
      logMessages(run.err),
      (std::vector<std::string>{dataLine(R"(handleFeed({"title":"it\\'s here","items":[1,2]}))"),
                                cleaningLine(server.url("/feed"))}));
}

TEST(TarnFetch, SendsThePasswordFromTheEnvironmentOrAFile) {
  const std::string passwordFile = testing::TempDir() + "tarn-fetch-pw-" + std::to_string(getpid());
  std::ofstream(passwordFile) << "s3cr3t-file\n";
  TestServer server(answering("[1,2]"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string authorization;
    std::vector<std::string> log;
  } cases[] = {
      {"TARN_USER_PASSWORD, quiet",
       {"-q", "fetch", server.url("/feed"), "--user-name", "ann"},
       {{"TARN_USER_PASSWORD", "secret"}},
       "Basic YW5uOnNlY3JldA==",
       {}},
      {"a password file",
       {"fetch", server.url("/feed"), "--user-name", "ann", "--user-password-file", passwordFile},
       {},
       "Basic YW5uOnMzY3IzdC1maWxl",
       {dataLine("[1,2]")}},
      {"a user name and no password",
       {"fetch", server.url("/feed"), "--user-name", "ann"},
       {},
       "(absent)",
       {dataLine("[1,2]")}},
  };
  for (const Case& c : cases) {
    const size_t before = server.seen().size();
    const Process run = runTarn(c.arguments, "", c.environment);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, "{1, 2}\n") << c.name;
    EXPECT_EQ(logMessages(run.err), c.log) << c.name;
    for (const char* secret : {"secret", "s3cr3t-file"})
      EXPECT_EQ(run.err.find(secret), std::string::npos) << c.name;
    ASSERT_EQ(server.seen().size(), before + 1) << c.name;
    EXPECT_EQ(server.seen().back().value("Authorization"), c.authorization) << c.name;
  }
  std::filesystem::remove(passwordFile);
}

TEST(TarnFetch, AFailedFetchPrintsAnEmptyLineAndExitsZero) {
  RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  struct Case {
    const char* name;
    std::string url;
    std::string reason;  // on standard error after the log lines, never in the log
  } cases[] = {
      {"connection refused", "http://127.0.0.1:" + port + "/feed",
       "the request failed: Failed to connect to 127.0.0.1 port " + port +
           ": Couldn't connect to server"},
      {"a malformed URL", "http://exa mple.com",
       "the request was not sent: not a well-formed URL: it holds a character a URL cannot (a "
       "space, a control or a non-ASCII one)"},
  };
  for (const Case& c : cases) {
    const Process run = runTarn({"fetch", c.url, "--clean-feed"});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, "\n") << c.name;
    EXPECT_EQ(logMessages(run.err),
              (std::vector<std::string>{noDataLine, cleaningLine(c.url), failureLine,
                                        "(not a log line) " + c.reason}))
        << c.name;
  }
}

TEST(TarnFetch, StopsAResponsePastTheMaximumSize) {
  const std::string feed = R"({"items":[1,2,3,4,5,6,7,8,9,10]})";
  TestServer server(answering(feed, 200, "application/octet-stream"));  // sent uncompressed
  const std::string tooLarge = "Request stopped: the response passed the limit of 10 bytes";
  const std::string taken = "{items:{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}\n";
  const std::string tooLargeReason =
      "(not a log line) the request failed: the response passed the limit of 10 bytes";
  struct Case {
    std::string maximumSize;
    std::string out;
    std::vector<std::string> log;
  } cases[] = {
      {"10", "\n", {tooLarge, noDataLine, failureLine, tooLargeReason}},
      {std::to_string(feed.size()), taken, {dataLine(feed)}},
      {"1k", taken, {dataLine(feed)}},
      {"1M", taken, {dataLine(feed)}},
      {"1G", taken, {dataLine(feed)}},
      {"2147483647", taken, {dataLine(feed)}},
  };
  for (const Case& c : cases) {
    const Process run = runTarn({"fetch", server.url("/feed"), "--max-size", c.maximumSize});
    EXPECT_EQ(run.status, 0) << c.maximumSize;
    EXPECT_EQ(run.out, c.out) << c.maximumSize;
    EXPECT_EQ(logMessages(run.err), c.log) << c.maximumSize;
  }
}

// A size that is none is the command line's slip: a usage error naming the option, and no
// request.
TEST(TarnFetch, RefusesAMaximumSizeThatIsNoSizeAsAUsageError) {
  int requests = 0;
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/feed", [&](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_content("[1]", "application/json");
    });
  });
  for (const std::string size : {"abc", "-1", "0", "0K", "", " 5", "5 ", "+5", "1.5M", "5x", "1KB",
                                 "2G", "2147483648", "2097152K", "99999999999999999999999"}) {
    const Process run = runTarn({"fetch", server.url("/feed"), "--max-size", size});
    EXPECT_EQ(run.status, 64) << "[" << size << "]";
    EXPECT_EQ(run.out, "") << "[" << size << "]";
    EXPECT_EQ(run.err,
              "tarn: --max-size: expected a number of bytes from 1 to 2147483647, or of "
              "K, M or G (KiB, MiB, GiB), found " +
                  (size.empty() ? "nothing" : size) + " (see tarn fetch --help)\n")
        << "[" << size << "]";
  }
  EXPECT_EQ(requests, 0);
}

#if defined(TARN_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Where tarn cannot know its own path (no /proc, as in a chroot), a module planted in
// ../lib/tarn/ of the current folder stays unloaded and the fetch fails, saying why.
TEST(TarnFetch, LoadsTheModuleOnlyFromBesideItsOwnExecutable) {
  if (const std::string problem = isolationProblem(); !problem.empty()) GTEST_SKIP() << problem;
  const std::filesystem::path root =
      std::filesystem::path(testing::TempDir()) / ("tarn-planted-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "lib/tarn");
  std::filesystem::create_directories(root / "work");
  std::filesystem::copy_file(TARN_PLANTED_MODULE, root / "lib/tarn/tarn-fetch.so");
  const std::string feed = "[1]";
  TestServer server(answering(feed));
  const std::string unknownPath =
      "the path of the running tarn is unknown: /proc/self/exe: No such file or directory";
  struct Case {
    const char* name;
    bool hideProc;
    std::string out;
    std::vector<std::string> log;
  } cases[] = {
      {"no /proc",
       true,
       "\n",
       {"Failed to load the fetch module: " + unknownPath,
        "(not a log line) the request was not sent: cannot load the fetch module: " + unknownPath}},
      {"with /proc", false, "{1}\n", {dataLine(feed)}},
  };
  for (const Case& c : cases) {
    if (sanitized && c.hideProc) continue;  // the sanitizers' runtime cannot do without /proc
    const IsolatedRun run = runIsolatedTarn({"fetch", server.url("/feed")},
                                            {.hideProc = c.hideProc, .directory = root / "work"});
    EXPECT_EQ(run.process.status, 0) << c.name;
    EXPECT_EQ(run.process.out, c.out) << c.name;
    EXPECT_EQ(logMessages(run.process.err), c.log) << c.name;
    EXPECT_FALSE(std::filesystem::exists(root / "work/planted-module-ran")) << c.name;
  }
  std::filesystem::remove_all(root);
}

// A tarn copied out of its folder without the module fails its fetches as any fetch that sends
// no request does, saying why; make and read need no module.
TEST(TarnFetch, ACopyWithoutItsModuleSaysWhyItCannotFetch) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("tarn-copy-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "bin");
  const std::filesystem::path copy = folder / "bin/tarn";
  std::filesystem::copy_file(TARN_BINARY, copy);
  TestServer server(answering("[1]"));
  const Process fetch = runProgram(copy.string(), {"-q", "--fail", "fetch", server.url("/feed")});
  EXPECT_EQ(fetch.status, 69);
  EXPECT_EQ(fetch.out, "\n");
  EXPECT_EQ(fetch.err, "the request was not sent: cannot load the fetch module: " +
                           (folder / "lib/tarn/tarn-fetch.so").string() +
                           ": cannot open shared object file: No such file or directory\n");
  const Process read = runProgram(copy.string(), {"-q", "read", "[1]"});
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "{1}\n");
  std::filesystem::remove_all(folder);
}

// Every proxy variable blank, and the one given set: the test's own environment names none.
std::map<std::string, std::string> proxyEnvironment(const std::string& name,
                                                    const std::string& value,
                                                    const std::string& noProxy = "") {
  std::map<std::string, std::string> environment;
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                               "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    environment[variable] = "";
  environment[name] = value;
  environment["no_proxy"] = noProxy;
  return environment;
}

// What a proxy from the environment sees: for http the whole request, credentials in clear; for
// https only the host and port of its tunnel. HTTP_PROXY in upper case is never read.
TEST(TarnFetch, TakesItsProxyFromTheLowerCaseVariablesAndShowsItWhatThoseAllow) {
  TestServer origin(answering("[1]"));
  const std::string target = "127.0.0.1:" + std::to_string(origin.port());
  const std::string credentials = "Authorization: Basic YW5uOnB3\r\n";  // ann:pw
  struct Case {
    const char* name;
    std::string variable;
    std::string url;
    std::string noProxy;
    std::string proxySees;  // the start of the request the proxy gets; empty: no connection
    bool credentialsInClear;
  } cases[] = {
      {"HTTP_PROXY is ignored", "HTTP_PROXY", origin.url("/feed"), "", "", false},
      {"http_proxy", "http_proxy", origin.url("/feed"), "",
       "GET http://" + target + "/feed HTTP/1.1\r\n", true},
      {"ALL_PROXY", "ALL_PROXY", origin.url("/feed"), "",
       "GET http://" + target + "/feed HTTP/1.1\r\n", true},
      {"no_proxy passes it by", "http_proxy", origin.url("/feed"), "127.0.0.1", "", false},
      {"https_proxy: a tunnel", "https_proxy", "https://" + target + "/feed", "",
       "CONNECT " + target + " HTTP/1.1\r\n", false},
      {"HTTPS_PROXY: a tunnel", "HTTPS_PROXY", "https://" + target + "/feed", "",
       "CONNECT " + target + " HTTP/1.1\r\n", false},
  };
  for (const Case& c : cases) {
    RawServer proxy("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", false);
    std::map<std::string, std::string> environment =
        proxyEnvironment(c.variable, "http://127.0.0.1:" + std::to_string(proxy.port()), c.noProxy);
    environment["TARN_USER_PASSWORD"] = "pw";
    const size_t originRequests = origin.seen().size();
    const Process run = runTarn({"-q", "fetch", c.url, "--user-name", "ann"}, "", environment);
    EXPECT_EQ(run.status, 0) << c.name;
    if (c.proxySees.empty()) {
      EXPECT_EQ(proxy.acceptedConnections(), 0) << c.name;
      EXPECT_EQ(origin.seen().size(), originRequests + 1) << c.name;
      EXPECT_EQ(run.out, "{1}\n") << c.name;
      continue;
    }
    const std::string request = proxy.receivedRequest();
    EXPECT_EQ(request.substr(0, c.proxySees.size()), c.proxySees) << c.name << ": " << request;
    EXPECT_EQ(request.find(credentials) != std::string::npos, c.credentialsInClear)
        << c.name << ": " << request;
    EXPECT_EQ(origin.seen().size(), originRequests) << c.name;
  }
}

// A TLS server on 127.0.0.1 with a certificate of its own, made for the run and trusted by no
// one: a fetch from it fails on the certificate, after the handshake has begun.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer() : folder_(testing::TempDir() + "tarn-tls-" + std::to_string(getpid())) {
    std::filesystem::create_directories(folder_);
    writeSelfSignedCertificate(folder_ + "/cert.pem", folder_ + "/key.pem");
    server_ = std::make_unique<httplib::SSLServer>((folder_ + "/cert.pem").c_str(),
                                                   (folder_ + "/key.pem").c_str());
    server_->Get("/feed", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("[1]", "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UntrustedTlsServer() {
    server_->stop();
    thread_.join();
    std::filesystem::remove_all(folder_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/feed"; }
  std::string certificatePath() const { return folder_ + "/cert.pem"; }

 private:
  static void writeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    std::FILE* certFile = std::fopen(certPath.c_str(), "w");
    std::FILE* keyFile = std::fopen(keyPath.c_str(), "w");
    PEM_write_X509(certFile, certificate);
    PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(certFile);
    std::fclose(keyFile);
    X509_free(certificate);
    EVP_PKEY_free(key);
  }

  std::string folder_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// The keys of a TLS session written where SSLKEYLOGFILE says would open every request to whoever
// reads the file: tarn writes none. Nor does a variable make it trust a certificate.
TEST(TarnFetch, TlsIsNotWeakenedByTheEnvironment) {
  UntrustedTlsServer server;
  const std::string keyLog = testing::TempDir() + "tarn-keys-" + std::to_string(getpid());
  for (const char* variable : {"SSLKEYLOGFILE", "SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    std::filesystem::remove(keyLog);
    const std::string value =
        std::string_view(variable) == "SSLKEYLOGFILE" ? keyLog : server.certificatePath();
    const Process run =
        runTarn({"-q", "fetch", server.url()}, "", {{variable, value}, {"SSLKEYLOGFILE", keyLog}});
    EXPECT_EQ(run.status, 0) << variable;
    EXPECT_EQ(run.out, "\n") << variable;  // the certificate is refused
    EXPECT_FALSE(std::filesystem::exists(keyLog)) << variable << ": " << readFile(keyLog);
  }
  std::filesystem::remove(keyLog);
}

// A configuration that OPENSSL_CONF names would have OpenSSL load and run the code it names in
// every fetch, http ones too: a fetch reads the system's own only.
TEST(TarnFetch, AnOpenSSLConfigurationOfTheEnvironmentRunsNoCode) {
  TestServer server(answering("[1]"));
  const std::string folder = testing::TempDir() + "tarn-openssl-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string configuration = folder + "/openssl.cnf", mark = folder + "/provider-ran";
  std::ofstream(configuration) << "openssl_conf = openssl_init\n[openssl_init]\n"
                                  "providers = provider_sect\n[provider_sect]\n"
                                  "planted = planted_sect\n[planted_sect]\n"
                                  "module = " TARN_PLANTED_PROVIDER "\nactivate = 1\n";
  for (const std::string& url : {server.url("/feed"), std::string("https://127.0.0.1:1/")}) {
    const Process run = runTarn({"-q", "fetch", url}, "",
                                {{"OPENSSL_CONF", configuration}, {"TARN_PLANTED_MARK", mark}});
    EXPECT_EQ(run.status, 0) << url;
    EXPECT_FALSE(std::filesystem::exists(mark)) << url;
  }
  std::filesystem::remove_all(folder);
}

// A server's reason phrase and declared charset reach standard error with their control
// characters escaped, as the log's lines have them.
TEST(TarnFetch, AServersWordsCannotActOnTheTerminal) {
  RawServer server(
      "HTTP/1.1 404 \x1B]0;owned\x07Gone\r\nContent-Type: text/plain; "
      "charset=\x1B[2J\r\nContent-Length: 1\r\n\r\n\xFF",
      false);
  const Process run = runTarn({"-q", "fetch", server.url()});
  EXPECT_EQ(run.err,
            "the server answered 404 \\x1B]0;owned\\x07Gone\n"
            "the body is not UTF-8 text (its declared charset is \\x1B[2J)\n");
}

// libcurl quotes a proxy's URL in its error: its password is masked there, as a URL's is.
TEST(TarnFetch, AProxysPasswordIsMaskedInTheReason) {
  const Process run = runTarn({"-q", "fetch", "http://127.0.0.1:1/feed"}, "",
                              proxyEnvironment("http_proxy", "xyz://u:PROXYPW@127.0.0.1:1"));
  EXPECT_EQ(run.err,
            "the request failed: Unsupported proxy scheme for 'xyz://u:xxxxx@127.0.0.1:1'\n");
}

}  // namespace
}  // namespace tarn
