// The writer class initialises itself once per process, so each way it can go has a process of
// its own: this file is built once with the platform's memory cache and once without it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonWriter.h"
#include "platform/ClassRegistry.h"
#include "platform/MemoryCache.h"
#include "platform/SystemLog.h"

#ifndef TARN_NSCACHE_AVAILABLE
#error "build with TARN_NSCACHE_AVAILABLE set to 1 or 0"
#endif

namespace tarn {
namespace {

using ::testing::ElementsAre;

constexpr bool cacheAvailable = TARN_NSCACHE_AVAILABLE;

TEST(TarnJsonStreamWriterInitialize, LogsOnceWhetherStringsAreCachedAndWritesTheSameEitherWay) {
  if (!cacheAvailable) ClassRegistry::setClassAvailable("NSCache", false);
  ScopedLogCapture capture;
  // Long enough, and with escapes dense enough, for its encoded form to be worth keeping.
  const char* text =
      "a repeated \"key\" of \"some\" \"length\", with \"\"\" and \\ in it, long enough\n";
  Value twice = Value::array({Value::string(text), Value::string(text)});
  const char* expected =
      R"(["a repeated \"key\" of \"some\" \"length\", with \"\"\" and \\ in it, long enough\n",)"
      R"("a repeated \"key\" of \"some\" \"length\", with \"\"\" and \\ in it, long enough\n"])";

  TarnJsonWriter writer;
  EXPECT_EQ(writer.dataWithObject(twice), expected);
  EXPECT_EQ(writer.dataWithObject(twice), expected);
  EXPECT_THAT(
      capture.lines(),
      ElementsAre(cacheAvailable ? "+[TarnJsonStreamWriter initialize] NSCache supported"
                                 : "+[TarnJsonStreamWriter initialize] NSCache not supported"));

  MemoryCache* cache = TarnJsonStreamWriter::stringCache();
  EXPECT_EQ(cache != nullptr, cacheAvailable);
  if (cache) {
    EXPECT_TRUE(cache->withObject(text, [](std::string_view) {}));
  }
}

}  // namespace
}  // namespace tarn
