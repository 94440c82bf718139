#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "host/http/HttpClient.h"
#include "platform/SystemLog.h"
#include "platform/Version.h"
#include "tests/LoopbackServers.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> fetch(const std::string& text,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                 std::string_view authorization = {}) {
  std::optional<Url> url = Url::fromText(text);
  if (!url) {
    ADD_FAILURE() << "not a URL: " << text;
    return std::nullopt;
  }
  HttpRequest request(*url);
  if (timeout) request.setTimeoutInterval(*timeout);
  if (!authorization.empty()) {
    EXPECT_TRUE(request.setValueForHTTPHeaderField(authorization, "Authorization"));
  }
  return HttpClient::sendSynchronousRequest(request).body;
}

std::string compressed(std::string_view text, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    std::abort();
  std::string output(deflateBound(&stream, uLong(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = uInt(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = uInt(output.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

TEST(Url, AcceptsWellFormedHttpAndHttpsUrlsOnly) {
  struct Case {
    const char* name;
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"http with port and path", "http://127.0.0.1:8080/feed", true},
      {"https with query, escape and fragment", "https://example.com/a/b?c=d&e=%20f#g", true},
      {"scheme in capitals", "HTTP://Example.COM", true},
      {"IPv6 literal", "http://[::1]:8080/", true},
      {"credentials in the authority", "http://user:pw@example.com/", true},
      {"a space", "http://exa mple.com", false},
      {"a space in the path", "http://example.com/a b", false},
      {"empty", "", false},
      {"no scheme", "example.com/feed", false},
      {"scheme-relative", "//example.com/feed", false},
      {"file", "file:///etc/passwd", false},
      {"file with a host", "file://localhost/etc/passwd", false},
      {"ftp", "ftp://example.com/feed", false},
      {"gopher", "gopher://example.com/", false},
      {"javascript", "javascript:alert(1)", false},
      {"mailto", "mailto:a@example.com", false},
      {"one slash", "http:/example.com", false},
      {"three slashes", "http:///example.com", false},
      {"no authority", "http:example.com", false},
      {"no host", "http://", false},
      {"only a port", "http://:80/", false},
      {"raw non-ASCII", "http://example.com/\xc3\xbc", false},
      {"broken escape", "http://example.com/%zz", false},
      {"cut-off escape", "http://example.com/%4", false},
      {"tab", "http://example.com/a\tb", false},
      {"line break", "http://example.com/\r\nHost: evil", false},
      {"NUL", std::string_view("http://exa\0mple.com", 19), false},
      {"angle brackets", "http://example.com/<b>", false},
      {"port out of range", "http://example.com:99999/", false},
  };
  for (const Case& c : cases) {
    std::optional<Url> url = Url::fromText(c.text);
    EXPECT_EQ(url.has_value(), c.accepted) << c.name;
    if (url) {
      EXPECT_EQ(url->text(), c.text) << c.name << ": kept unchanged";
    }
  }
}

// A URL is parsed once: its parts as written, the scheme's own port when it names none, and
// two URLs share an origin only with the same scheme, host (without case) and port.
TEST(Url, GivesItsPartsAndItsOrigin) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    long port;
    const char* user;
    const char* password;
    const char* masked;
  } cases[] = {
      {"http://example.com/a", "http", "example.com", 80, "", "", "http://example.com/a"},
      {"HTTPS://Example.COM/", "https", "Example.COM", 443, "", "", "HTTPS://Example.COM/"},
      {"http://ann:se%40cret@127.0.0.1:8080/x?y#z", "http", "127.0.0.1", 8080, "ann", "se%40cret",
       "http://ann:xxxxx@127.0.0.1:8080/x?y#z"},
      {"http://ann@[::1]:81/", "http", "[::1]", 81, "ann", "", "http://ann@[::1]:81/"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> url = Url::fromText(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->user(), c.user) << c.text;
    EXPECT_EQ(url->password(), c.password) << c.text;
    EXPECT_EQ(url->maskedText(), c.masked) << c.text;
  }
  struct Origins {
    const char* first;
    const char* second;
    bool same;
  } origins[] = {
      {"http://example.com/a", "http://EXAMPLE.com:80/b", true},
      {"http://example.com/", "https://example.com/", false},
      {"http://example.com/", "http://example.com:8080/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.2:8080/", false},
      {"http://ann:pw@example.com/", "http://example.com/", true},
  };
  for (const Origins& c : origins)
    EXPECT_EQ(Url::fromText(c.first)->hasOriginOf(*Url::fromText(c.second)), c.same)
        << c.first << " " << c.second;
}

TEST(HttpRequest, RefusesFieldsThatWouldBreakTheHeader) {
  struct Case {
    const char* name;
    std::string_view field;
    std::string_view value;
    bool set;
  } cases[] = {
      {"plain", "X-Probe", "one", true},
      {"empty value", "X-Empty", "", true},
      {"token punctuation", "X-A.b_c~1!", "v", true},
      {"empty name", "", "v", false},
      {"space in the name", "X Probe", "v", false},
      {"colon in the name", "X:Probe", "v", false},
      {"line break in the value", "X-Probe", "one\r\nInjected: yes", false},
      {"bare LF in the value", "X-Probe", "one\nInjected: yes", false},
      {"NUL in the value", "X-Probe", std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    HttpRequest request(*Url::fromText("http://127.0.0.1/"));
    EXPECT_EQ(request.setValueForHTTPHeaderField(c.value, c.field), c.set) << c.name;
    EXPECT_EQ(request.headerFields().size(), c.set ? 1u : 0u) << c.name;
  }
}

TEST(HttpClient, SendsAPlainGetWithTheNoCacheHeadersAndTheFieldsSet) {
  TestServer server([](httplib::Server& routes) {
    routes.Get("/feed", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{\"a\":1}", "application/json");
    });
  });
  HttpRequest request(*Url::fromText(server.url("/feed?x=1&y=%20z")));
  EXPECT_TRUE(
      request.setValueForHTTPHeaderField("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Authorization"));
  EXPECT_TRUE(request.setValueForHTTPHeaderField("one", "X-Probe"));
  EXPECT_TRUE(request.setValueForHTTPHeaderField("two", "x-probe"));
  EXPECT_FALSE(request.setValueForHTTPHeaderField("three\r\nInjected: yes", "X-Probe"));

  EXPECT_EQ(HttpClient::sendSynchronousRequest(request).body, "{\"a\":1}");

  const std::vector<SeenRequest> seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  const SeenRequest& got = seen[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/feed?x=1&y=%20z");
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(got.count("Content-Length") + got.count("Transfer-Encoding"), 0u);
  EXPECT_EQ(got.count("Cache-Control"), 1u);
  EXPECT_EQ(got.value("Cache-Control"), "no-cache");
  EXPECT_EQ(got.count("Pragma"), 1u);
  EXPECT_EQ(got.value("Pragma"), "no-cache");
  EXPECT_EQ(got.value("User-Agent"), "tarn/" TARN_VERSION);
  EXPECT_EQ(got.value("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(got.count("X-Probe"), 1u);
  EXPECT_EQ(got.value("X-Probe"), "two");
  EXPECT_EQ(got.count("Injected"), 0u);
  EXPECT_NE(got.value("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_NE(got.value("Accept-Encoding").find("deflate"), std::string::npos);
  EXPECT_EQ(got.count("Cookie"), 0u);
}

TEST(HttpClient, SendsAFieldWithAnEmptyValue) {
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
  HttpRequest request(*Url::fromText(server.url()));
  EXPECT_TRUE(request.setValueForHTTPHeaderField("", "X-Empty"));
  EXPECT_EQ(HttpClient::sendSynchronousRequest(request).body, "ok");
  EXPECT_NE(server.receivedRequest().find("\r\nX-Empty:\r\n"), std::string::npos)
      << server.receivedRequest();
}

TEST(HttpClient, AFieldSetOnTheRequestReplacesTheClientsOwn) {
  TestServer server([](httplib::Server& routes) {
    routes.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
  });
  HttpRequest request(*Url::fromText(server.url("/")));
  EXPECT_TRUE(request.setValueForHTTPHeaderField("max-age=0", "cache-control"));
  EXPECT_TRUE(request.setValueForHTTPHeaderField("probe/1", "User-Agent"));
  EXPECT_EQ(HttpClient::sendSynchronousRequest(request).body, "ok");
  const SeenRequest got = server.seen().at(0);
  EXPECT_EQ(got.count("Cache-Control"), 1u);
  EXPECT_EQ(got.value("Cache-Control"), "max-age=0");
  EXPECT_EQ(got.value("Pragma"), "no-cache");
  EXPECT_EQ(got.count("User-Agent"), 1u);
  EXPECT_EQ(got.value("User-Agent"), "probe/1");
}

TEST(HttpClient, GivesTheBodyWhateverTheStatus) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* contentType;
  } cases[] = {
      {"200 with JSON", 200, "[1,2]", "application/json"},
      {"500 with an HTML page", 500, "<html><body>Internal Server Error</body></html>",
       "text/html"},
      {"404 with text", 404, "not here", "text/plain"},
      {"200 with an empty body", 200, "", "application/json"},
      {"204 with no content", 204, "", "text/plain"},
      {"bytes that are not UTF-8", 200, "\xff\xfe\x00[", "application/octet-stream"},
  };
  TestServer server([&](httplib::Server& routes) {
    routes.Get(R"(/case/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
      const Case& c = cases[std::stoul(request.matches[1])];
      response.status = c.status;
      response.set_content(c.body, c.contentType);
    });
  });
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(fetch(server.url("/case/" + std::to_string(i))), cases[i].body) << cases[i].name;
}

TEST(HttpClient, DecodesCompressedBodies) {
  const std::string text(2000, 'x');
  struct Case {
    const char* encoding;
    std::string bytes;
  } cases[] = {
      {"gzip", compressed(text, 15 + 16)},
      {"deflate", compressed(text, 15)},
      {"x-gzip", compressed(text, 15 + 16)},
      {"deflate", compressed(text, -15)},  // raw, as some servers send it
      {"gzip", compressed(text.substr(0, 700), 15 + 16) + compressed(text.substr(700), 15 + 16)},
  };
  TestServer server([&](httplib::Server& routes) {
    routes.Get(R"(/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
      const Case& c = cases[std::stoul(request.matches[1])];
      response.set_header("Content-Encoding", c.encoding);
      response.set_content(c.bytes, "application/octet-stream");  // sent as it is
    });
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_LT(cases[i].bytes.size(), text.size()) << i << ": " << cases[i].encoding;
    EXPECT_EQ(fetch(server.url("/" + std::to_string(i))), text) << i << ": " << cases[i].encoding;
  }
}

TEST(HttpClient, FailedRequestsGiveNothing) {
  RefusingPort refusing;
  RawServer silent("", true);
  RawServer stallsInTheBody("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", true);
  RawServer cutShort("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", false);
  RawServer notHttp("SSH-2.0-OpenSSH_9.2\r\n", false);
  RawServer brokenGzip(
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 6\r\n\r\nnotgz!", false);
  const std::string gzip = compressed("[1,2,3]", 15 + 16);
  const std::string withoutTrailer = gzip.substr(0, gzip.size() - 8);
  RawServer gzipWithoutTrailer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                   std::to_string(withoutTrailer.size()) + "\r\n\r\n" +
                                   withoutTrailer,
                               false);
  RawServer gzipCutInItsTrailer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                    std::to_string(gzip.size() - 3) + "\r\n\r\n" +
                                    gzip.substr(0, gzip.size() - 3),
                                false);
  RawServer gzipAndGarbage("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
                               std::to_string(compressed("[1]", 15).size() + 4) + "\r\n\r\n" +
                               compressed("[1]", 15) + "junk",
                           false);
  RawServer twoLengths("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\n[1,2]",
                       false);
  RawServer aLengthList("HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\n[1,2]", false);
  RawServer unofferedCoding(
      "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 5\r\n\r\n[1,2]", false);
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/"},
      {"a server that accepts and sends nothing", silent.url()},
      {"a server that stops sending in the body", stallsInTheBody.url()},
      {"a body cut short", cutShort.url()},
      {"a reply that is not HTTP", notHttp.url()},
      {"a body that does not decode", brokenGzip.url()},
      {"a gzip stream without its trailer", gzipWithoutTrailer.url()},
      {"a gzip stream cut in its trailer", gzipCutInItsTrailer.url()},
      {"bytes after a deflate stream", gzipAndGarbage.url()},
      {"two Content-Length fields that differ", twoLengths.url()},
      {"a Content-Length list that differs", aLengthList.url()},
      {"a coding that was not offered", unofferedCoding.url()},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch(c.url, 300ms), std::nullopt) << c.name;
}

TEST(HttpClient, TheTimeOutCountsTimeWithoutDataNotTheWholeTransfer) {
  // Eight bytes 250 ms apart: two seconds in all, never a second without data.
  TestServer server([](httplib::Server& routes) {
    routes.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [](size_t offset, httplib::DataSink& sink) {
                                              if (offset == 8) {
                                                sink.done();
                                              } else {
                                                std::this_thread::sleep_for(250ms);
                                                sink.write("x", 1);
                                              }
                                              return true;
                                            });
    });
  });
  EXPECT_EQ(fetch(server.url("/trickle"), 1000ms), "xxxxxxxx");
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  TestServer server([](httplib::Server& routes) {
    routes.Get(R"(/hop/(\d+)/(\d+))", [](const httplib::Request& request,
                                         httplib::Response& response) {
      const int left = std::stoi(request.matches[1]);
      if (left == 0) {
        response.set_content("arrived", "text/plain");
      } else {
        response.set_redirect("/hop/" + std::to_string(left - 1) + "/" + request.matches[2].str(),
                              std::stoi(request.matches[2]));
      }
    });
  });
  struct Case {
    int hops;
    int status;
    std::optional<std::string> body;
  } cases[] = {
      {1, 301, "arrived"}, {1, 302, "arrived"},  {1, 303, "arrived"},     {1, 307, "arrived"},
      {1, 308, "arrived"}, {10, 302, "arrived"}, {11, 302, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fetch(server.url("/hop/" + std::to_string(c.hops) + "/" + std::to_string(c.status))),
              c.body)
        << c.hops << " redirects with " << c.status;
}

TEST(HttpClient, SendsTheAuthorizationOnlyToTheFirstHost) {
  const auto answer = [](httplib::Server& routes) {
    routes.Get("/seen", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("seen", "text/plain");
    });
  };
  TestServer other(answer);
  Location location;
  TestServer first([&](httplib::Server& routes) {
    answer(routes);
    routes.Get("/away", [&](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(location.get());
    });
  });
  struct Case {
    const char* name;
    std::string location;
    const TestServer& target;
    bool keepsAuthorization;
  } cases[] = {
      {"same host, relative", "/seen", first, true},
      {"same host, absolute", first.url("/seen"), first, true},
      {"another host name for the same server", first.url("/seen", "localhost"), first, false},
      {"another port on the same address", other.url("/seen"), other, false},
  };
  for (const Case& c : cases) {
    location.set(c.location);
    const size_t before = c.target.seen().size();
    EXPECT_EQ(fetch(first.url("/away"), std::nullopt, "Basic dXNlcjpwdw=="), "seen") << c.name;
    const std::vector<SeenRequest> seen = c.target.seen();
    ASSERT_GT(seen.size(), before) << c.name;
    const SeenRequest& got = seen.back();
    EXPECT_EQ(got.target, "/seen") << c.name;
    EXPECT_EQ(got.value("Authorization"), c.keepsAuthorization ? "Basic dXNlcjpwdw==" : "(absent)")
        << c.name;
    EXPECT_EQ(got.value("Cache-Control"), "no-cache") << c.name;
    EXPECT_EQ(got.value("User-Agent"), "tarn/" TARN_VERSION) << c.name;
  }
}

TEST(HttpClient, AgreeingContentLengthFieldsAreOneLength) {
  RawServer repeated("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5, 5\r\n\r\n[1,2]",
                     false);
  EXPECT_EQ(fetch(repeated.url()), "[1,2]");
}

// The body under a small maximum size and duration, and the log lines of the request.
struct Bounded {
  std::optional<std::string> body;
  std::vector<std::string> log;
};

Bounded fetchBounded(const std::string& text, size_t maximumSize,
                     std::chrono::milliseconds maximumDuration = 10s) {
  HttpRequest request(*Url::fromText(text));
  request.setMaximumSize(maximumSize);
  request.setMaximumDuration(maximumDuration);
  ScopedLogCapture capture;
  std::optional<std::string> body = HttpClient::sendSynchronousRequest(request).body;
  return {std::move(body), capture.lines()};
}

TEST(HttpClient, ReadsAtMostTheMaximumSizeAsSentAndOnceDecoded) {
  const std::string atTheBound(1000, 'x');
  const std::string zeros(100000, '0');
  const std::string sizeLine = "Request stopped: the response passed the limit of 1000 bytes";
  const std::string decodedLine =
      "Request stopped: the decoded response passed the limit of 1000 bytes";
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> body;
    std::vector<std::string> log;
  } cases[] = {
      {"a body at the bound", "/plain/1000", atTheBound, {}},
      {"a body past the bound", "/plain/1001", std::nullopt, {sizeLine}},
      {"chunks past the bound, no length", "/chunked", std::nullopt, {sizeLine}},
      {"a small gzip body that inflates past the bound", "/bomb", std::nullopt, {decodedLine}},
  };
  TestServer server([&](httplib::Server& routes) {
    routes.Get(R"(/plain/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      // Not text, which the server would compress.
      response.set_content(std::string(std::stoul(request.matches[1]), 'x'),
                           "application/octet-stream");
    });
    routes.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [](size_t offset, httplib::DataSink& sink) {
                                              if (offset >= 4000) {
                                                sink.done();
                                              } else {
                                                sink.write(std::string(400, 'x').data(), 400);
                                              }
                                              return true;
                                            });
    });
    routes.Get("/bomb", [&](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Encoding", "gzip");
      response.set_content(compressed(zeros, 15 + 16), "application/octet-stream");
    });
  });
  for (const Case& c : cases) {
    const Bounded fetched = fetchBounded(server.url(c.path), 1000);
    EXPECT_EQ(fetched.body, c.body) << c.name;
    EXPECT_EQ(fetched.log, c.log) << c.name;
  }
}

TEST(HttpClient, LastsAtMostTheMaximumDuration) {
  // A byte every 100 ms: never idle, but never done.
  TestServer server([](httplib::Server& routes) {
    routes.Get("/drip", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain",
                                            [](size_t offset, httplib::DataSink& sink) {
                                              std::this_thread::sleep_for(100ms);
                                              if (offset >= 100) return false;
                                              sink.write("x", 1);
                                              return true;
                                            });
    });
  });
  const auto started = std::chrono::steady_clock::now();
  const Bounded fetched = fetchBounded(server.url("/drip"), 1000, 1000ms);
  EXPECT_EQ(fetched.body, std::nullopt);
  EXPECT_EQ(fetched.log, std::vector<std::string>{
                             "Request stopped: the transfer passed the limit of 1 seconds"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpClient, SendsTheCredentialsOfAUrlOnlyWithANameAndAPassword) {
  TestServer server([](httplib::Server& routes) {
    routes.Get("/seen", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("seen", "text/plain");
    });
  });
  const std::string at = "@127.0.0.1:" + std::to_string(server.port()) + "/seen";
  struct Case {
    std::string userInfo;
    const char* authorization;
  } cases[] = {
      {"ann:pw", "Basic YW5uOnB3"},
      {"ann", "(absent)"},
      {"ann:", "(absent)"},
      {":pw", "(absent)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetch("http://" + c.userInfo + at), "seen") << c.userInfo;
    EXPECT_EQ(server.seen().back().value("Authorization"), c.authorization) << c.userInfo;
  }
}

TEST(HttpClient, RefusesRedirectsToOtherSchemes) {
  const std::filesystem::path secret =
      std::filesystem::temp_directory_path() / ("tarn-http-test-" + std::to_string(getpid()));
  std::ofstream(secret) << "secret from disk";
  RawServer ftp("220 ready\r\n", true);
  struct Case {
    const char* name;
    std::string location;
  } cases[] = {
      {"file", "file://" + secret.string()},
      {"ftp", "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/feed"},
      {"gopher", "gopher://127.0.0.1:" + std::to_string(ftp.port()) + "/feed"},
  };
  Location location;
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/away", [&](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(location.get());
    });
  });
  for (const Case& c : cases) {
    location.set(c.location);
    EXPECT_EQ(fetch(server.url("/away"), 300ms), std::nullopt) << c.name;
  }
  EXPECT_EQ(ftp.acceptedConnections(), 0);
  std::filesystem::remove(secret);
}

}  // namespace
}  // namespace tarn
