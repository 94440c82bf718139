#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/AssertionHandler.h"
#include "platform/ClassRegistry.h"
#include "platform/MemoryCache.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(SystemLog, FormatsPlaceholdersAndKeepsEachMessageOneCall) {
  ScopedLogCapture capture;
  systemLog("-JSONValue failed. Error is: %@", std::string("Unexpected end of input"));
  systemLog("%s NSCache supported", "+[TarnJsonStreamWriter initialize]");
  systemLog("Failed to make JSON from: %@", std::optional<Value>());
  systemLog("Data retrieved from URL is: %@", Value::string("two\nlines"));
  systemLog("100%% of %@", Value::array({Value::unsignedInteger(1)}));
  systemLog("%@ without an argument");
  EXPECT_THAT(capture.lines(),
              ElementsAre("-JSONValue failed. Error is: Unexpected end of input",
                          "+[TarnJsonStreamWriter initialize] NSCache supported",
                          "Failed to make JSON from: (null)", "Data retrieved from URL is: two\nlines",
                          "100% of (1)", "%@ without an argument"));
}

TEST(AssertionHandler, LogsTheFailureAndThrows) {
  ScopedLogCapture capture;
  int object = 0;
  EXPECT_THROW(AssertionHandler::handleFailure("-[TarnJsonStreamParser tokenName:]", &object,
                                               "JSON3/TarnJsonStreamParser", 117,
                                               "Should not get here"),
               InternalInconsistency);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_THAT(capture.lines()[0], HasSubstr("-[TarnJsonStreamParser tokenName:]"));
  EXPECT_THAT(capture.lines()[0], HasSubstr("JSON3/TarnJsonStreamParser:117: Should not get here"));

  try {
    AssertionHandler::handleFailure("m", nullptr, "f", 88, "Invalid parameter not satisfying: %s",
                                    "obj");
  } catch (const InternalInconsistency& failure) {
    EXPECT_STREQ(failure.what(), "Invalid parameter not satisfying: obj");
  }
}

std::optional<std::string> lookUp(const MemoryCache& cache, std::string_view key) {
  std::optional<std::string> found;
  cache.withObject(key, [&](std::string_view object) { found = std::string(object); });
  return found;
}

TEST(MemoryCache, HitsMissesAndReplacement) {
  MemoryCache cache;
  EXPECT_EQ(lookUp(cache, "a"), std::nullopt);
  cache.setObject("a", "\"a\"");
  EXPECT_EQ(lookUp(cache, "a"), "\"a\"");
  cache.setObject("a", "other");
  EXPECT_EQ(lookUp(cache, "a"), "other");
  cache.removeAllObjects();
  EXPECT_EQ(lookUp(cache, "a"), std::nullopt);
  EXPECT_EQ(cache.totalCost(), 0u);
}

TEST(MemoryCache, StaysWithinItsBoundFromManyThreads) {
  MemoryCache cache(64 * 1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 20000; ++i) {
        std::string key = std::to_string(t) + ":" + std::to_string(i);
        cache.setObject(key, key + key);
        lookUp(cache, key);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(cache.totalCost(), cache.totalCostLimit());
  EXPECT_GT(cache.totalCost(), 0u);
  cache.setObject("newest", "kept");
  EXPECT_EQ(lookUp(cache, "newest"), "kept");
}

TEST(MemoryCache, RefusesAnObjectLargerThanItsShareOfTheBound) {
  MemoryCache cache(1024);
  cache.setObject("big", std::string(4096, 'x'));
  EXPECT_EQ(lookUp(cache, "big"), std::nullopt);
}

TEST(ClassRegistry, KnowsTheMemoryCacheClass) {
  EXPECT_TRUE(ClassRegistry::classExists("NSCache"));
  EXPECT_FALSE(ClassRegistry::classExists("NSNoSuchClass"));
  ClassRegistry::setClassAvailable("NSCache", false);
  EXPECT_FALSE(ClassRegistry::classExists("NSCache"));
  ClassRegistry::setClassAvailable("NSCache", true);
}

}  // namespace
}  // namespace tarn
