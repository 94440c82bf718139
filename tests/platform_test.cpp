#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/AssertionHandler.h"
#include "platform/ClassRegistry.h"
#include "platform/MemoryCache.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Captured lines hold the message unescaped: the line break in "two\nlines" stays a real one,
// since escaping is left to the standard error sink. An empty optional shows as (null), and a
// placeholder with no argument left stays in the text as it stands.
TEST(SystemLog, FormatsPlaceholdersAndKeepsEachMessageOneCall) {
  ScopedLogCapture capture;
  systemLog("-JSONValue failed. Error is: %@", std::string("Unexpected end of input"));
  systemLog("%s NSCache supported", "+[TarnJsonStreamWriter initialize]");
  systemLog("Failed to make JSON from: %@", std::optional<Value>());
  systemLog("Data retrieved from URL is: %@", Value::string("two\nlines"));
  systemLog("100%% of %@", Value::array({Value::unsignedInteger(1)}));
  systemLog("%@ without an argument");
  EXPECT_THAT(capture.lines(), ElementsAre("-JSONValue failed. Error is: Unexpected end of input",
                                           "+[TarnJsonStreamWriter initialize] NSCache supported",
                                           "Failed to make JSON from: (null)",
                                           "Data retrieved from URL is: two\nlines", "100% of (1)",
                                           "%@ without an argument"));
}

// What the default sink writes on standard error while `log` runs.
std::string standardErrorOf(const std::function<void()>& log) {
  // Text still buffered for stderr must leave before the descriptor is swapped, or it would land
  // in the file and pass for output of `log`.
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  // The swap is made on the descriptor, not on the FILE, so that output is caught whether it goes
  // through stdio or straight to descriptor 2. `saved` keeps the real target open for the way
  // back.
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  log();
  // This flush has to come while descriptor 2 still leads to the file; after the swap back the
  // text would go to the real standard error.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string written;
  // Both descriptors share one file offset, which now stands behind the last byte written.
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) written += char(c);
  std::fclose(file);
  return written;
}

TEST(SystemLog, CutsALongArgumentToAPrefixOnACharacterBoundary) {
  const std::string x(maximumLoggedArgumentBytes + 10, 'x');
  // The single-byte "a" puts each two-byte é at an odd offset, so that one of them straddles an
  // even bound. With a bound of 8, bytes 7 and 8 would be one é, and the prefix has to stop after
  // 7 bytes.
  std::string accents = "a";
  while (accents.size() <= maximumLoggedArgumentBytes) accents += "é";
  struct Case {
    const char* name;
    std::string argument;
    std::string expected;
  } cases[] = {
      {"at the bound", x.substr(0, maximumLoggedArgumentBytes),
       x.substr(0, maximumLoggedArgumentBytes)},
      {"past the bound", x,
       x.substr(0, maximumLoggedArgumentBytes) + "... (" + std::to_string(x.size()) +
           " bytes in all)"},
      {"a character across the bound", accents,
       accents.substr(0, maximumLoggedArgumentBytes - 1) + "... (" +
           std::to_string(accents.size()) + " bytes in all)"},
  };
  for (const Case& c : cases) {
    ScopedLogCapture capture;
    // The bound applies to the argument alone: one of exactly the bound's size is logged whole,
    // although the words around it make the message longer. %@ and %s must cut alike.
    systemLog("Data retrieved from URL is: %@", std::optional<std::string>(c.argument));
    systemLog("%s", c.argument.c_str());
    EXPECT_THAT(capture.lines(),
                ElementsAre("Data retrieved from URL is: " + c.expected, c.expected))
        << c.name;
  }
}

TEST(SystemLog, StandardErrorGetsOneLineWhateverTheMessageHolds) {
  // The zero byte is appended as a string of its own, because a literal converted to std::string
  // would end at it.
  const std::string message = std::string("a\nb\rc") + std::string(1, '\0') + "d\x1B[2Je\tf é";
  const std::string written = standardErrorOf([&] { writeToSystemLog(message); });
  EXPECT_THAT(written, ::testing::MatchesRegex("[0-9-]+ [0-9:.]+ tarn\\[[0-9]+:[0-9]+\\] .*\n"));
  EXPECT_TRUE(written.ends_with("] a\\nb\\rc\\0d\\x1B[2Je\\tf é\n")) << written;
}

// Each message has a line of its own: a backslash is escaped too, so that a message holding
// "\n" as two characters and one holding a line break never give the same line.
TEST(SystemLog, DistinctMessagesGiveDistinctLinesOnStandardError) {
  struct Case {
    std::string message;
    std::string shown;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"a\\nb", "a\\\\nb"},
      {"a\\", "a\\\\"},
      {"\\\\", "\\\\\\\\"},
      {"tab\there", "tab\\there"},
      {"tab\\there", "tab\\\\there"},
      {std::string("nul\0", 4), "nul\\0"},
      {"nul\\0", "nul\\\\0"},
      {"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
      {"\\x01", "\\\\x01"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      // U+009B, the C1 control sequence introducer, and U+00A0 beside it, which is none
      {"csi\xC2\x9B"
       "2J\xC2\xA0",
       "csi\\xC2\\x9B2J\xC2\xA0"},
      {"csi\\xC2\\x9B", "csi\\\\xC2\\\\x9B"},
  };
  std::set<std::string> lines;
  for (const Case& c : cases) {
    const std::string written = standardErrorOf([&] { writeToSystemLog(c.message); });
    const std::string shown = written.substr(written.find("] ") + 2);
    EXPECT_EQ(shown, c.shown + "\n") << c.shown;
    lines.insert(shown);
  }
  EXPECT_EQ(lines.size(), std::size(cases));
}

TEST(SystemLog, AProgramChoosesTheNameAndTheSinkOfItsLines) {
  setLogProgramName("feedreader");
  const std::string named =
      standardErrorOf([] { systemLog("%s NSCache supported", "+[W initialize]"); });
  EXPECT_THAT(named, HasSubstr(" feedreader["));
  EXPECT_THAT(named, HasSubstr("] +[W initialize] NSCache supported\n"));

  std::vector<std::string> routed;
  setLogSink([&routed](const std::string& message) { routed.push_back(message); });
  const std::string afterRouting = standardErrorOf([] { systemLog("routed"); });
  // A null sink discards messages, so this line reaches neither `routed` nor standard error. The
  // last expectation then shows that the default sink and name are back in force.
  setLogSink(nullptr);
  const std::string afterSilencing = standardErrorOf([] { systemLog("dropped"); });
  setLogSink(writeToSystemLog);
  setLogProgramName("tarn");
  EXPECT_EQ(afterRouting, "");
  EXPECT_EQ(afterSilencing, "");
  EXPECT_THAT(routed, ElementsAre("routed"));
  EXPECT_THAT(standardErrorOf([] { systemLog("back"); }), HasSubstr(" tarn["));
}

// A datagram socket as the system log's, that nobody reads until the test drains it.
class StuckLogger {
 public:
  // The process id in the name keeps test processes that run at the same time off each other's
  // socket.
  StuckLogger() : path_(testing::TempDir() + "tarn-log-" + std::to_string(getpid())) {
    // bind fails on a path that exists, so a socket file left by an earlier process has to go
    // first.
    unlink(path_.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never copied over, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    descriptor_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bound_ = bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~StuckLogger() {
    close(descriptor_);
    unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The messages of the lines queued so far, without their framing.
  std::vector<std::string> drained() {
    std::vector<std::string> messages;
    char line[4096];
    // MSG_DONTWAIT makes recv fail instead of wait once the queue is empty, which ends the loop. A
    // datagram socket delivers one message for each call, so each pass sees exactly one line.
    for (ssize_t got; (got = recv(descriptor_, line, sizeof line, MSG_DONTWAIT)) > 0;) {
      const std::string text(line, size_t(got));
      EXPECT_THAT(text, ::testing::MatchesRegex("<13>[A-Z][a-z][a-z] [ 123][0-9] [0-9:]+ tarn\\[" +
                                                std::to_string(getpid()) + "\\]: .*"));
      messages.push_back(text.substr(text.find("]: ") + 3));
    }
    return messages;
  }

 private:
  std::string path_;
  int descriptor_ = -1;
  // Kept for the test to assert, since gtest's fatal assertions cannot be used in a constructor.
  bool bound_ = false;
};

TEST(SystemLog, AStuckLoggerNeverStallsALineAndTheLossIsToldOnceItReadsAgain) {
  StuckLogger logger;
  ASSERT_TRUE(logger.bound()) << logger.path();
  setLogSocketPath(logger.path());
  // Otherwise the thousand lines below would go to the test's standard error as well.
  setLogMirroredToStandardError(false);
  // The count runs on for the whole process, so only its growth says something about this test.
  const size_t droppedBefore = droppedSystemLogLines();
  constexpr int lines = 1000;
  std::atomic<bool> done = false;
  // Detached, because a join would hang along with a blocked writer. The thread refers to `done`
  // in this frame, so the function must not go on to return before the flag is set.
  std::thread([&done] {
    for (int i = 0; i < lines; ++i) systemLog("line %@", std::to_string(i));
    done = true;
  }).detach();
  // A generous wait, only so that a logger that blocks fails the test instead of hanging it.
  for (int tries = 0; tries < 6000 && !done; ++tries) usleep(10000);
  // Reached after 6000 waits of 10 ms, about a minute. _Exit ends the process without unwinding
  // this frame, which the blocked thread still uses.
  if (!done) {
    std::fprintf(stderr, "writing to a logger that reads nothing blocked\n");
    std::_Exit(1);
  }
  const std::vector<std::string> queued = logger.drained();
  const size_t dropped = droppedSystemLogLines() - droppedBefore;
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.front(), "line 0");
  EXPECT_GT(dropped, 0u);
  // A line is either queued or counted as dropped, never both or neither: if 300 were queued, the
  // count must have grown by 700.
  EXPECT_EQ(queued.size() + dropped, size_t(lines));

  // Draining has made room in the queue, so this line gets through, with the notice of the loss
  // sent ahead of it. The line after it must come without a notice.
  systemLog("read again");
  EXPECT_THAT(logger.drained(),
              ElementsAre(std::to_string(dropped) +
                              " earlier lines were dropped: the system log did not take them at "
                              "once",
                          "read again"));
  systemLog("and again");
  EXPECT_THAT(logger.drained(), ElementsAre("and again"));
  setLogSocketPath("/dev/log");
  setLogMirroredToStandardError(true);
}

TEST(AssertionHandler, LogsTheFailureAndThrows) {
  ScopedLogCapture capture;
  int object = 0;
  EXPECT_THROW(
      AssertionHandler::handleFailure("-[TarnJsonStreamParser tokenName:]", &object,
                                      "JSON3/TarnJsonStreamParser", 117, "Should not get here"),
      InternalInconsistency);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_THAT(capture.lines()[0], HasSubstr("-[TarnJsonStreamParser tokenName:]"));
  EXPECT_THAT(capture.lines()[0], HasSubstr("JSON3/TarnJsonStreamParser:117: Should not get here"));

  // The exception carries the formatted reason alone; the method, file and line that the log shows
  // are not part of what().
  try {
    AssertionHandler::handleFailure("m", nullptr, "f", 88, "Invalid parameter not satisfying: %s",
                                    "obj");
  } catch (const InternalInconsistency& failure) {
    EXPECT_STREQ(failure.what(), "Invalid parameter not satisfying: obj");
  }
}

// The callback runs only on a hit, so a miss leaves `found` empty. Copying inside the callback
// keeps the result independent of how long the cache holds those bytes.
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

TEST(MemoryCache, TellsKeysApartByEveryByteAndTheirSize) {
  // Keys that share words, differ only past a word boundary or only in their zero bytes.
  std::string keys[] = {"",
                        std::string("\0", 1),
                        "a",
                        std::string("a\0", 2),
                        "abcdefgh",
                        "abcdefghi",
                        "abcdefghX",
                        "abcdefghijklmnop",
                        "abcdefghijklmnoq",
                        "abcdefghijklmnopq",
                        "abcdefghijklmnopr",
                        std::string(24, 'k'),
                        std::string(25, 'k'),
                        std::string(1000, 'k'),
                        std::string(999, 'k') + "j",
                        std::string(3000, 'z')};
  MemoryCache cache;
  // All keys are stored before the first lookup, so that one taken for another shows up as a wrong
  // number in the object.
  for (size_t index = 0; index < std::size(keys); ++index)
    cache.setObject(keys[index], "object " + std::to_string(index));
  for (size_t index = 0; index < std::size(keys); ++index)
    EXPECT_EQ(lookUp(cache, keys[index]), "object " + std::to_string(index))
        << "key " << index << " of size " << keys[index].size();
  // This key is a stored one with a single byte added, so a comparison that stopped at the shorter
  // size would hit.
  EXPECT_EQ(lookUp(cache, "abcdefghijklmnopqr"), std::nullopt);
}

TEST(MemoryCache, KeepsEntriesUpToItsLargestSizeOnly) {
  size_t largest = MemoryCache(64 * 1024).maxEntrySize();
  ASSERT_GE(largest, 1024u);
  struct Case {
    const char* name;
    size_t keySize;
    // entrySize(8, 0) is what an 8-byte key takes with an empty object, so the rest of `largest`
    // is the biggest object that fits. If `largest` were 1024 and that entry took 24, 1000 bytes
    // would be kept and 1001 refused.
    size_t objectSize;
    bool kept;
  } cases[] = {
      {"largest entry", 8, largest - MemoryCache::entrySize(8, 0), true},
      {"one word more", 8, largest - MemoryCache::entrySize(8, 0) + 1, false},
      {"long key", largest - MemoryCache::entrySize(0, 8), 8, true},
      {"empty key and object", 0, 0, true},
  };
  for (const Case& c : cases) {
    MemoryCache cache(64 * 1024);
    std::string key(c.keySize, 'k'), object(c.objectSize, 'o');
    cache.setObject(key, object);
    EXPECT_EQ(lookUp(cache, key), c.kept ? std::optional(object) : std::nullopt) << c.name;
  }
}

TEST(MemoryCache, CopiesOnlyIntoRoomThatHoldsTheObject) {
  MemoryCache cache;
  cache.setObject("key", "thirteen byte");
  // Sizes on both sides of the object's 13 bytes and of the next multiple of eight, 16.
  for (size_t room : {0, 12, 13, 15, 16, 40}) {
    std::string buffer(48, '#');
    // The object's size comes back even when nothing was copied, so a caller learns of a failed
    // copy by comparing it with the room given.
    EXPECT_EQ(cache.copyObject("key", buffer.data(), room), 13u) << "room " << room;
    if (room >= 13) {
      EXPECT_EQ(buffer.substr(0, 13), "thirteen byte") << "room " << room;
    }
    // A copy may also write behind the object as long as it stays within the room. With room for
    // 15, bytes 13 and 14 are left unchecked and those from 15 on must be intact; with room for
    // 12, the whole buffer must be.
    size_t untouched = room >= 13 ? room : 0;
    EXPECT_EQ(buffer.substr(untouched), std::string(48 - untouched, '#')) << "room " << room;
  }
  EXPECT_EQ(cache.copyObject("other", nullptr, 0), MemoryCache::notFound);
}

// Keys of the length that the writer keeps, one for each number.
std::string longKey(int number) { return std::string(40, 'k') + std::to_string(number); }

TEST(MemoryCache, EvictsTheOldestEntriesOfTheRingAndStaysWithinItsBound) {
  MemoryCache cache(64 * 1024);
  // The keys alone come to over 400 000 bytes, more than six times the bound, so the early entries
  // have to go.
  for (int i = 0; i < 10000; ++i) cache.setObject(longKey(i), std::to_string(i));
  EXPECT_LE(cache.totalCost(), cache.totalCostLimit());
  // Without a lower limit, a cache that threw nearly everything away would pass too.
  EXPECT_GT(cache.totalCost(), cache.totalCostLimit() / 4);
  EXPECT_EQ(lookUp(cache, longKey(9999)), "9999");
  EXPECT_EQ(lookUp(cache, longKey(9990)), "9990");
  EXPECT_EQ(lookUp(cache, longKey(0)), std::nullopt);

  cache.setObject("short", "entry");
  cache.removeAllObjects();
  EXPECT_EQ(cache.totalCost(), 0u);
  EXPECT_EQ(lookUp(cache, longKey(9999)), std::nullopt);
  EXPECT_EQ(lookUp(cache, "short"), std::nullopt);
  cache.setObject(longKey(9999), "again");
  EXPECT_EQ(lookUp(cache, longKey(9999)), "again");
  // The key is 40 letters and 4 digits, the object 5 bytes. The cost of exactly this one entry
  // shows that clearing left nothing counted.
  EXPECT_EQ(cache.totalCost(), MemoryCache::entrySize(44, 5));
}

TEST(MemoryCache, AKeyStoredAgainWithAnObjectOfAnotherSizeLeavesNoOldObjectBehind) {
  MemoryCache cache;
  // The object goes from 5 bytes to 200 and back to 11, which covers both growth and shrinking.
  cache.setObject("key", "small");
  std::string large(200, 'L');
  cache.setObject("key", large);
  EXPECT_EQ(lookUp(cache, "key"), large);
  cache.setObject("key", "small again");
  EXPECT_EQ(lookUp(cache, "key"), "small again");
}

TEST(MemoryCache, KeepsItsEntriesWhileItsIndexGrows) {
  MemoryCache cache;
  constexpr int count = 20000;  // many times what the first index holds
  for (int i = 0; i < count; ++i) cache.setObject(longKey(i), std::to_string(i));
  int found = 0;
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> object = lookUp(cache, longKey(i));
    // An evicted entry only lowers the count, of which 19 800 in 20 000 must remain, whereas a
    // wrong object fails at once.
    if (!object) continue;
    ++found;
    ASSERT_EQ(object, std::to_string(i));
  }
  // A set that fills before the index grows evicts its oldest entry, now and then.
  EXPECT_GE(found, count * 99 / 100);
}

// Threads store keys of their own, so that the index grows several times while they run, and
// look up keys that others have stored: a hit always gives the key's own object.
TEST(MemoryCache, LookupsAndStoresGoOnWhileTheIndexGrows) {
  MemoryCache cache;
  std::atomic<int> wrong{0}, hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        std::string key = longKey(t * 5000 + i);
        cache.setObject(key, key + "!");
        // The next thread's key of the same round, with the last thread turning to the first: t =
        // 7 and i = 3 give key 3. The other thread may not have stored it yet, so a miss is no
        // error here.
        std::string other = longKey((t + 1) % 8 * 5000 + i);
        cache.withObject(other, [&](std::string_view object) {
          ++hits;
          if (object != other + "!") ++wrong;
        });
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(hits, 0);
  int found = 0;
  // With the writers finished, all 40 000 keys are looked up, and at least 39 600 have to be
  // found.
  for (int key = 0; key < 8 * 5000; ++key) found += lookUp(cache, longKey(key)).has_value();
  EXPECT_GE(found, 8 * 5000 * 99 / 100);
}

TEST(MemoryCache, KeepsNothingWhenItsBoundHoldsNoRing) {
  // With so small a bound the calls still work: a store keeps nothing, a lookup misses and the
  // cost stays zero.
  MemoryCache cache(512);
  cache.setObject("a", "b");
  EXPECT_EQ(lookUp(cache, "a"), std::nullopt);
  EXPECT_EQ(cache.totalCost(), 0u);
}

// Threads store and look up the same few keys in a ring so small that stores write over entries
// all the time, with objects of changing size and content: a lookup gives one whole object that
// was stored for its key, or nothing.
TEST(MemoryCache, LookupsFromManyThreadsNeverSeeAnEntryBeingWrittenOrWrittenOver) {
  struct Case {
    const char* name;
    size_t keySize;
  } cases[] = {{"one-word keys", 5}, {"two-word keys", 13}, {"long keys", 40}};
  // The object for a key and a round: the key, a colon, then a letter repeated as often as its
  // place in the alphabet says.
  auto objectFor = [](const std::string& key, unsigned round) {
    // For the key "aaaaa", round 2 gives "aaaaa:CCC", round 25 ends in 26 times Z, and round 26
    // starts over with one A.
    return key + ":" + std::string(1 + round % 26, char('A' + round % 26));
  };
  // Letter and length fix each other, so a mixture of two objects gives itself away: "aaaaa:CCB"
  // has two letters, and "aaaaa:CC" has one C too few. The size check comes first because
  // letters[0] needs at least one letter behind the colon.
  auto isObjectFor = [](const std::string& key, std::string_view object) {
    if (object.size() <= key.size() + 1 || object.substr(0, key.size() + 1) != key + ":")
      return false;
    std::string_view letters = object.substr(key.size() + 1);
    return letters.find_first_not_of(letters[0]) == std::string_view::npos &&
           letters.size() == size_t(1 + letters[0] - 'A');
  };
  for (const Case& c : cases) {
    MemoryCache cache(4096);
    // The longest object is the key, the colon and 26 letters. If it did not fit, part of the
    // stores would have no effect and the test would cover less than it claims.
    ASSERT_GE(cache.maxEntrySize(), MemoryCache::entrySize(c.keySize, c.keySize + 27)) << c.name;
    std::vector<std::string> keys;
    for (char name = 'a'; name < 'a' + 12; ++name) keys.push_back(std::string(c.keySize, name));
    std::atomic<int> wrong{0}, hits{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (unsigned round = 0; round < 20000; ++round) {
          // Steps of 7 reach all 12 keys, as the two numbers share no factor, and t starts each
          // thread at a different key.
          const std::string& key = keys[(round * 7 + t) % keys.size()];
          // One round in three stores, shifted by the thread's number so that the threads do not
          // all store in the same rounds.
          if ((round + t) % 3 == 0) cache.setObject(key, objectFor(key, round + t));
          cache.withObject(key, [&](std::string_view object) {
            ++hits;
            if (!isObjectFor(key, object)) ++wrong;
          });
        }
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0) << c.name;
    // Without a single hit, the absence of wrong objects would prove nothing.
    EXPECT_GT(hits, 0) << c.name;
    EXPECT_LE(cache.totalCost(), cache.totalCostLimit()) << c.name;
  }
}

TEST(ClassRegistry, KnowsTheMemoryCacheClass) {
  EXPECT_TRUE(ClassRegistry::classExists("NSCache"));
  EXPECT_FALSE(ClassRegistry::classExists("NSNoSuchClass"));
  // A known class that is switched off answers just like a name that was never known.
  ClassRegistry::setClassAvailable("NSCache", false);
  EXPECT_FALSE(ClassRegistry::classExists("NSCache"));
  ClassRegistry::setClassAvailable("NSCache", true);
}

}  // namespace
}  // namespace tarn
