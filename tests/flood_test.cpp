// An object whose keys were chosen to collide in the object index: keys that pile into one
// corner of the index under this process's hash are read by a tarn process, through each way
// in (read, a fetch body, a serve statement, make of a record), about as fast as random keys.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/LoopbackServers.h"
#include "tests/TarnProcess.h"
#include "values/Value.h"

namespace tarn {
namespace {

constexpr size_t memberCount = 131072;
// The index of that many members has 2^18 slots, at a hash's low 18 bits; each crafted key
// falls into its first 1024, so that every insertion would probe along one cluster.
constexpr uint64_t slotMask = (uint64_t(1) << 18) - 1;
constexpr uint64_t cornerSlots = 1024;

// Twelve characters, identifiers and inline strings alike: "k" and eleven hexadecimal digits.
std::string key(uint64_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "k%011llx", static_cast<unsigned long long>(number));
  return text;
}

std::vector<std::string> randomKeys() {
  std::vector<std::string> keys;
  for (uint64_t number = 0; keys.size() < memberCount; ++number) keys.push_back(key(number));
  return keys;
}

std::vector<std::string> collidingKeys() {
  std::vector<std::string> keys;
  for (uint64_t number = 0; keys.size() < memberCount; ++number) {
    std::string candidate = key(number);
    if ((Value::hashOfString(candidate) & slotMask) < cornerSlots)
      keys.push_back(std::move(candidate));
  }
  return keys;
}

std::string jsonObject(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const std::string& name : keys) text += "\"" + name + "\":0,";
  text.back() = '}';
  return text;
}

std::string record(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const std::string& name : keys) text += name + ":0, ";
  text.resize(text.size() - 2);
  return text + "}";
}

// A JSON text in the source form of a text: its quotation marks escaped.
std::string quoted(const std::string& json) {
  std::string text = "\"";
  for (char c : json) {
    if (c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

struct TimedRun {
  Process process;
  double seconds;
};

// One way in: the keys' object, as tarn is given it.
struct Case {
  const char* name;
  Process (*run)(const std::vector<std::string>& keys);
};

Process viaRead(const std::vector<std::string>& keys) {
  return runTarn({"-q", "read", "-"}, jsonObject(keys));
}

Process viaServe(const std::vector<std::string>& keys) {
  return runTarn({"-q", "serve"}, "read JSON from " + quoted(jsonObject(keys)) + "\n");
}

Process viaMake(const std::vector<std::string>& keys) {
  return runTarn({"-q", "make", "-"}, record(keys));
}

Process viaFetch(const std::vector<std::string>& keys) {
  const std::string body = jsonObject(keys);
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/flood", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
  });
  return runTarn({"-q", "fetch", server.url("/flood")});
}

TimedRun timed(const Case& way, const std::vector<std::string>& keys) {
  auto start = std::chrono::steady_clock::now();
  Process process = way.run(keys);
  return {process, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

TEST(Flood, KeysThatCollideUnderOneProcesssHashAreReadByAnotherWithinThreeTimesRandomKeys) {
  const std::vector<std::string> random = randomKeys();
  const std::vector<std::string> colliding = collidingKeys();
  const Case cases[] = {
      {"read", viaRead}, {"fetch", viaFetch}, {"serve", viaServe}, {"make", viaMake}};
  for (const Case& way : cases) {
    SCOPED_TRACE(way.name);
    // Each the fastest of three, interleaved: a shared machine stalls single runs, not all.
    TimedRun baseline = timed(way, random), flood = timed(way, colliding);
    for (int round = 1; round < 3; ++round) {
      TimedRun again = timed(way, random);
      if (again.seconds < baseline.seconds) baseline = again;
      again = timed(way, colliding);
      if (again.seconds < flood.seconds) flood = again;
    }
    const TimedRun* runs[] = {&baseline, &flood};
    for (const TimedRun* run : runs) {
      EXPECT_EQ(run->process.status, 0);
      EXPECT_EQ(run->process.err, "");
      EXPECT_GT(run->process.out.size(), memberCount * 12);
    }
    EXPECT_LT(flood.seconds, 3 * baseline.seconds)
        << "random keys " << baseline.seconds << " s, colliding keys " << flood.seconds << " s";
  }
}

}  // namespace
}  // namespace tarn
