// JSON Lines both ways: documents read one after another (JSONLinesReader) on their own and in
// pieces of every size; `read JSON lines from` and `make JSON lines from` in statements; and
// tarn read --lines and tarn make --lines through the built binary, their replies printed as
// each document ends, a bad line losing no other, and the round trip giving a compact file back
// byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonWriter.h"
#include "app/JSONLinesReading.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"
#include "tests/TarnProcess.h"

namespace tarn {
namespace {

constexpr const char* notJSON = "(not JSON)";

struct Reading {
  std::vector<std::string> documents;  // each in source form, or notJSON
  std::vector<std::string> log;
  size_t failed = 0;
  std::optional<std::string> firstFailure;
};

// The documents of the text read in pieces of `pieceSize` bytes (0: the text as one piece).
Reading readLines(std::string_view text, size_t pieceSize = 0) {
  Reading reading;
  ScopedLogCapture capture;
  JSONLinesReader reader([&](std::optional<Value> document) {
    reading.documents.push_back(document ? descriptorText(ValueCodec().pack(*document)) : notJSON);
  });
  if (pieceSize == 0) pieceSize = std::max<size_t>(text.size(), 1);
  for (size_t at = 0; at < text.size(); at += pieceSize) reader.read(text.substr(at, pieceSize));
  reader.finish();
  reading.log = capture.lines();
  reading.failed = reader.failedCount();
  reading.firstFailure = reader.firstFailure();
  return reading;
}

std::string failedLine(int line, const std::string& reason) {
  return "Failed to parse the JSON document of line " + std::to_string(line) + ": " + reason;
}

TEST(JSONLinesReader, ReadsDocumentsOneAfterAnotherAndGoesOnAfterOneThatIsNotJSON) {
  const std::string deep = std::string(33, '[') + std::string(33, ']');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> documents;
    std::vector<std::string> log;
  } cases[] = {
      {"one document a line", "{\"a\":1}\n[2,\"x\"]\n", {"{a:1}", "{2, \"x\"}"}, {}},
      {"documents on one line, with whitespace between or none",
       "[1] [2]{\"b\":3}\t[4]\n",
       {"{1}", "{2}", "{b:3}", "{4}"},
       {}},
      {"blank lines and CRLF line ends", "\r\n[1]\r\n\r\n  \t\n[2]\r\n", {"{1}", "{2}"}, {}},
      {"a document over several lines",
       "{\n  \"a\": [1,\n    2]\n}\n[3]\n",
       {"{a:{1, 2}}", "{3}"},
       {}},
      {"no line break at the end", "[1]\n[2]", {"{1}", "{2}"}, {}},
      {"nothing", "", {}, {}},
      {"only whitespace", " \n\n\t\r\n", {}, {}},
      {"a lexical error in the middle line",
       "[1]\n[tru]\n[3]\n",
       {"{1}", notJSON, "{3}"},
       {failedLine(2, "at line 2, column 2 (byte 5): Expected 'true' after initial 't'")}},
      {"a line cut short: the next line's document is still read",
       "[0]\n{\"a\":1\n{\"b\":2}\n",
       {"{0}", notJSON, "{b:2}"},
       {failedLine(2,
                   "at line 3, column 1 (byte 11): Token 'start of object' not expected "
                   "after object value")}},
      {"a bracket too many: the rest of its line is left",
       "[1]] [9]\n[2]\n",
       {"{1}", notJSON, "{2}"},
       {failedLine(1,
                   "at line 1, column 4 (byte 3): Token 'end of array' not expected before "
                   "outer-most array or object")}},
      {"a line of a scalar",
       "[1]\n42\n[3]\n",
       {"{1}", notJSON, "{3}"},
       {failedLine(2,
                   "at line 2, column 1 (byte 4): Token 'number' not expected before "
                   "outer-most array or object")}},
      {"two bad lines in a row",
       "[x]\n{,}\n[3]\n",
       {notJSON, notJSON, "{3}"},
       {failedLine(1, "at line 1, column 2 (byte 1): Illegal start of token [x]"),
        failedLine(2,
                   "at line 2, column 2 (byte 5): Token 'value separator' not expected at "
                   "beginning of object")}},
      {"columns count characters",
       "[\"\xC3\xA9\xC3\xA9\", x]\n[1]\n",
       {notJSON, "{1}"},
       {failedLine(1, "at line 1, column 8 (byte 9): Illegal start of token [x]")}},
      {"a last document left open",
       "[1]\n[2,",
       {"{1}", notJSON},
       {failedLine(2, "at line 2, column 4 (byte 7): Unexpected end of input")}},
      {"a last document left open before a line break",
       "[1]\n{\"a\":\n",
       {"{1}", notJSON},
       {failedLine(2, "at line 3, column 1 (byte 10): Unexpected end of input")}},
      {"a scalar at the very end",
       "[1] 25",
       {"{1}", notJSON},
       {failedLine(1,
                   "at line 1, column 5 (byte 4): Token 'number' not expected before "
                   "outer-most array or object")}},
      {"nested too deep",
       deep + "\n[1]\n",
       {notJSON, "{1}"},
       {failedLine(1, "at line 1, column 33 (byte 32): Input depth exceeds max depth")}},
      {"not UTF-8",
       "[\"\xFF\"]\n[1]\n",
       {notJSON, "{1}"},
       {failedLine(1, "at line 1, column 2 (byte 1): Broken Unicode encoding")}},
  };
  for (const Case& c : cases) {
    const Reading reading = readLines(c.input);
    EXPECT_EQ(reading.documents, c.documents) << c.name;
    EXPECT_EQ(reading.log, c.log) << c.name;
    EXPECT_EQ(reading.failed, c.log.size()) << c.name;
  }
}

TEST(JSONLinesReader, TheFirstFailureSaysWhereItsDocumentStartsAndWhy) {
  const Reading reading = readLines("[1]\n{\"a\":\n2,}\n[3]\n[,]\n");
  EXPECT_EQ(reading.failed, 2u);
  EXPECT_EQ(reading.firstFailure,
            "line 2: at line 3, column 3 (byte 12): Token 'end of object' not expected in place "
            "of object key");
}

// A piece may end anywhere, in a token, a line break or a character: every split reads alike.
TEST(JSONLinesReader, PiecesOfEverySizeReadAsTheWholeText) {
  // (A line cut short whose next line opens with blanks and then a document, ending in a token
  // that a piece leaves unfinished: its column counts the blanks passed over.)
  const std::string text =
      "{\"name\":\"Ann\xC3\xA9\",\"n\":-12.5e3}\r\n[true,false,null] [\"\\u00e9\\n\"]\n"
      "\n[tru]\n{\"a\":1\n{\"b\":[1,\n2]}\n[1]]x\n42\n{\n []nul\x04[6]\n[1,";
  const Reading whole = readLines(text);
  ASSERT_EQ(whole.documents.size(), 13u);
  for (size_t size = 1; size < text.size(); ++size) {
    const Reading pieces = readLines(text, size);
    EXPECT_EQ(pieces.documents, whole.documents) << "pieces of " << size << " bytes";
    EXPECT_EQ(pieces.log, whole.log) << "pieces of " << size << " bytes";
  }
}

// What tarn serve replies to each statement.
std::vector<std::string> servedReplies(const std::vector<std::string>& statements) {
  std::string input;
  for (const std::string& statement : statements) input += statement + "\n";
  return lines(runTarn({"-q", "serve"}, input).out);
}

TEST(JSONLinesStatements, ReadJSONLinesGivesAListAndMakeJSONLinesItsText) {
  struct Case {
    const char* statement;
    const char* reply;
  } cases[] = {
      {R"(read JSON lines from "{\"a\":1}\n[2]\n[x]\n{}")", R"({{a:1}, {2}, "", {}})"},
      {R"(read JSON from "[1] [2]" with lines)", "{{1}, {2}}"},
      {R"(read JSON lines from "")", "{}"},
      {R"(make JSON lines from {{a:1}, {2, "x"}, "not a document", {b:missing value}})",
       R"("{\"a\":1}\n[2,\"x\"]\n\n{\"b\":null}")"},
      {"make JSON lines from {{b:1, a:2}} with sorted keys", R"("{\"a\":2,\"b\":1}")"},
      {"make JSON lines from {}", R"("")"},
      {"make JSON lines from {a:1}", R"("")"},
      {R"(fetch JSON lines from "127.0.0.1/x")", R"("")"},
      {R"(read JSON lines from "[1]" with lines)",
       R"(error "line 1, column 28: expected each labelled parameter at most once, found lines )"
       R"(again" number -2740)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(servedReplies({c.statement}), std::vector<std::string>{c.reply}) << c.statement;
}

TEST(JSONLinesStatements, MakeJSONLinesOfWhatReadJSONLinesGaveIsTheTextAgain) {
  const char* text = R"({\"id\":1,\"tags\":[\"x\"]}\n{\"id\":2,\"ok\":true,\"n\":null}\n[1.5,-3])";
  const std::vector<std::string> replies = servedReplies(
      {std::string("read JSON lines from \"") + text + "\"",
       "make JSON lines from {{id:1, tags:{\"x\"}}, {id:2, ok:true, n:missing value}, {1.5, -3}}"});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({{id:1, tags:{"x"}}, {id:2, ok:true, n:missing value}, {1.5, -3}})");
  EXPECT_EQ(replies[1], std::string("\"") + text + "\"");
}

// In a script, as on the command line, the list of a statement of lines is printed one element
// a line, as each is made.
TEST(JSONLinesStatements, AScriptPrintsTheListOfAStatementOfLinesOneElementALine) {
  const Process run =
      runTarn({"-q", "-e", R"(read JSON lines from "[1]\n[x]\n{\"a\":2}")", "-e",
               "make JSON lines from {{1}, {a:2}}", "-e", "read JSON from \"[3]\""});
  EXPECT_EQ(run.out, "{1}\n\n{a:2}\n[1]\n{\"a\":2}\n{3}\n");
}

std::string temporaryFile(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + "lines-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(TarnLines, ReadLinesPrintsEachDocumentOnItsOwnLineAndABadOneAsAnEmptyLine) {
  const std::string path = temporaryFile("log.jsonl", "{\"a\":1}\n[tru]\n{\"b\":[1,2]}\n");
  for (bool fail : {false, true}) {
    std::vector<std::string> arguments = {"read", "--lines", path};
    if (fail) arguments.insert(arguments.begin(), "--fail");
    const Process run = runTarn(arguments);
    EXPECT_EQ(run.status, fail ? 65 : 0);
    EXPECT_EQ(run.out, "{a:1}\n\n{b:{1, 2}}\n");
    EXPECT_EQ(logMessages(run.err),
              std::vector<std::string>{failedLine(
                  2, "at line 2, column 2 (byte 9): Expected 'true' after initial 't'")});
  }
  // Under -q the first failure is told on standard error, with how many there were.
  const Process quiet = runTarn({"-q", "read", "--lines", "-"}, "[x]\n[1]\n{,}\n");
  EXPECT_EQ(quiet.out, "\n{1}\n\n");
  EXPECT_EQ(quiet.err,
            "the document of line 1: at line 1, column 2 (byte 1): Illegal start of token [x] "
            "(2 documents are not JSON)\n");
  std::filesystem::remove(path);
}

TEST(TarnLines, AFileThatCannotBeReadIsAUsageError) {
  struct Case {
    std::string file;
    std::string err;
  } cases[] = {
      {"no-such-file.jsonl",
       "tarn: cannot read the file no-such-file.jsonl: No such file or "
       "directory\n"},
      {testing::TempDir(),
       "tarn: cannot read the file " + testing::TempDir() + ": Is a directory\n"},
      // JSON text where the FILE belongs gets a hint after the refusal.
      {"[1] [2]",
       "tarn: cannot read the file [1] [2]: No such file or directory\nwith --lines, read takes "
       "a FILE; to read text: printf '%s\\n' TEXT | tarn read --lines\n"},
  };
  for (const Case& c : cases) {
    const Process run = runTarn({"-q", "read", "--lines", c.file});
    EXPECT_EQ(run.status, 64) << c.file;
    EXPECT_EQ(run.out, "") << c.file;
    EXPECT_EQ(run.err, c.err) << c.file;
  }
}

TEST(TarnLines, MakeLinesWritesEachValueOfALineAsOneCompactLine) {
  const Process run = runTarn({"make", "--lines", "--sort-keys", "-"},
                              "{b:1, a:{2, 3}}\n\n{1,\n\"text\"\n{«class usrf»:{\"x\"}}\n[1]\n");
  EXPECT_EQ(run.status, 65);
  EXPECT_EQ(run.out, "{\"a\":[2,3],\"b\":1}\n\n\n\n\n\n");
  std::vector<std::string> err;
  for (const std::string& line : lines(run.err))
    err.push_back(line.starts_with("tarn: ") ? line : logMessage(line));
  EXPECT_EQ(err,
            (std::vector<std::string>{
                "+[TarnJsonStreamWriter initialize] NSCache supported",
                "tarn: standard input is not valid source syntax: line 3, column 4: expected a "
                "value, found end of text",
                "-JSONRepresentation failed. Error is: Not valid type for JSON",
                "Failed to make JSON line 4 from: text", "Failed to make JSON line 5 from: (null)",
                "tarn: standard input is not valid source syntax: line 6, column 1: expected a "
                "value, found '['"}));
  // VALUE itself: one value a line, as standard input's
  EXPECT_EQ(runTarn({"-q", "make", "--lines", "{a:1}\n{2}"}).out, "{\"a\":1}\n[2]\n");
}

// Documents of the corpus one a line, compact: twitter's statuses, citm_catalog's events and
// performances.
std::string corpusLines() {
  ScopedLogCapture nulls;  // the writer's line for each null
  std::string text;
  const auto add = [&](const Value& document) {
    text += *TarnJsonWriter().dataWithObject(document) + "\n";
  };
  const auto corpus = [](const char* name) {
    return *JSONValue(readFile(std::string(TARN_SOURCE_DIR "/bench/corpus/") + name));
  };
  const Value twitter = corpus("twitter.json"), citm = corpus("citm_catalog.json");
  for (const Value& status : twitter.dictionary().find("statuses")->array()) add(status);
  for (const Member& event : citm.dictionary().find("events")->dictionary().members())
    add(event.value);
  for (const Value& performance : citm.dictionary().find("performances")->array()) add(performance);
  return text;
}

// tarn read --lines of the file, then tarn make --lines of its reply.
std::string roundTrip(const std::string& text) {
  const std::string file = temporaryFile("round-trip.jsonl", text);
  const Process read = runTarn({"-q", "read", "--lines", file});
  std::filesystem::remove(file);
  EXPECT_EQ(read.status, 0) << read.err;
  const Process made = runTarn({"-q", "make", "--lines", "-"}, read.out);
  EXPECT_EQ(made.status, 0) << made.err;
  return made.out;
}

TEST(TarnLines, MakeLinesOfTheReplyToReadLinesGivesACompactFileBackByteForByte) {
  // What tarn writes of the corpus's documents is the file that comes back whole.
  const std::string compact = roundTrip(corpusLines());
  const std::vector<std::string> documents = lines(compact);
  ASSERT_GT(documents.size(), 300u);
  EXPECT_EQ(roundTrip(compact), compact);
  // A line that is not JSON comes back empty, and every other one as it was.
  std::vector<std::string> damaged = documents;
  damaged[documents.size() / 2] = damaged[documents.size() / 2].substr(0, 40);
  std::string text, expected;
  for (size_t i = 0; i < damaged.size(); ++i) {
    text += damaged[i] + "\n";
    expected += (i == documents.size() / 2 ? "" : documents[i]) + "\n";
  }
  EXPECT_EQ(roundTrip(text), expected);
}

// Each reply goes out as soon as its document ends, while the input is still open.
TEST(TarnLines, EachReplyIsPrintedAsSoonAsItsDocumentEnds) {
  PipedTarn reading({"-q", "read", "--lines", "-"});
  reading.send("[1]");
  EXPECT_EQ(reading.reply(), "{1}");
  reading.sendText("{\"a\":");
  reading.send("2} [3]");
  EXPECT_EQ(reading.reply(), "{a:2}");
  EXPECT_EQ(reading.reply(), "{3}");
  reading.send("[x]");
  EXPECT_EQ(reading.reply(), "");
  EXPECT_EQ(reading.finish(), 0);

  PipedTarn making({"-q", "make", "--lines", "-"});
  making.send("{a:1}");
  EXPECT_EQ(making.reply(), "{\"a\":1}");
  making.send("{2, \"x\"}");
  EXPECT_EQ(making.reply(), "[2,\"x\"]");
  EXPECT_EQ(making.finish(), 0);
}

}  // namespace
}  // namespace tarn
