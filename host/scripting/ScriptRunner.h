#pragma once
// Performs commands one at a time, in order, in this process, and prints each reply: the
// statements of a script or of a stream of lines, or the one command of a command line.
//
//   ScriptRunner runner("mailer", suite, registry, std::cout, std::cerr, ReplyForm::serving);
//   runner.runLines(std::cin);    // mailer serve: one reply line per statement, until its end
//   runner.refusedCount();        // statements that were not valid, each told on std::cerr
//
// A reply is printed as one line in the descriptor text form, followed by a line break and a
// flush. A refused statement writes one line on `err`:
// "PROGRAM: [SCRIPT: ]line N, column C: expected ..., found ...". When serving it also replies,
// in AppleScript's own form of an error, with a line that no reply begins with:
//   error "line N, column C: expected ..., found ..." number -2740

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/scripting/CommandRegistry.h"
#include "host/scripting/ScriptStatement.h"

namespace tarn {

// The error number of a refused statement: AppleScript's syntax error.
inline constexpr int syntaxErrorNumber = -2740;
// The error number of a statement that memory could not hold: the system's out of memory.
inline constexpr int memoryFullErrorNumber = -108;

// The longest statement line that serving takes, as the largest fetched response by default: a
// longer one is refused and the rest of its line skipped, so that no line can take all memory.
inline constexpr size_t maximumStatementLineBytes = size_t(256) << 20;

enum class ReplyForm {
  plain,    // text as raw text, any other reply in source form
  source,   // every reply in source form, text quoted and escaped: always one line
  serving,  // source form, and a refused statement replies with an error line too
};

// What performing one command gave: its reply and its lines for the person who gave it.
struct PerformedCommand {
  ScriptResult reply;
  std::vector<std::string> diagnostics;
  std::optional<int> failureStatus;  // the command's, when it ended in its failure
  // Its failure, when the statement asked for failures to be reported (an argument of the role
  // reportsFailure): it stands in for the reply, and the log has its reason.
  std::optional<CommandFailure> reportedFailure;
};

// What a host hands a command besides its statement, when it has them: the command's
// streamedParameter(), replyElements(), replyText() (not owned) and stopToken().
struct CommandContext {
  StreamedParameter* parameter = nullptr;
  ReplyElements* elements = nullptr;
  std::stop_token stop = {};
  ReplyText* text = nullptr;
};

// Makes an object of the statement's command class, hands it the parameters, performs it once
// and drops it; nothing when the class is not registered. An exception anywhere in the command,
// memory exhausted included, ends it with the empty reply and a log line, never the process
// (for a statement that asks for failures, with the failure "CLASS ended with an exception:
// WHAT", status 70). A failure reported is logged as "CLASS failed: REASON", after the
// command's own lines.
// Safe to call from several threads at once.
std::optional<PerformedCommand> performCommand(const CommandRegistry& registry,
                                               ScriptStatement statement,
                                               CommandContext context = {});

class ScriptRunner : private ReplyElements, private ReplyText {
 public:
  // Statements name the suite's commands, performed by objects of the registry's classes.
  // `program` and `scriptName` (such as a script file's path) are named in the error lines.
  ScriptRunner(std::string_view program, const SuiteDefinition& suite,
               const CommandRegistry& registry, std::ostream& out, std::ostream& err,
               ReplyForm form, std::string scriptName = {})
      : program_(program),
        suite_(suite),
        registry_(registry),
        out_(out),
        err_(err),
        form_(form),
        scriptName_(std::move(scriptName)) {}

  // From now on a command that ends in its failure replies with the empty reply, and nothing
  // more runs after it (--fail); failureStatus() then gives the status it set.
  void stopAtFailure() { stopsAtFailure_ = true; }
  // From now on a command whose reply is printed as raw text may print it as it makes it
  // (ScriptCommand::replyText), as the one command of a command line does with a long reply.
  void printTextAsMade() { printsTextAsMade_ = true; }

  // Performs the statement's command (performCommand), writes its diagnostics on `err` and
  // prints the reply. False, and nothing printed, when the class is not registered. A statement
  // that gives the command's argument of the role streamsElements has its reply, a list, printed
  // one element a line as each is made, unless serving (whose replies stay one line each); one
  // of the role reportsFailure has a failure written as an error: when serving the error line
  // "error "REASON" number STATUS" and serving goes on, else "PROGRAM: [SCRIPT: ]line N:
  // REASON" on `err`, and nothing more runs (failureStatus()). The streamed parameter, when
  // given, is the command's.
  bool perform(ScriptStatement statement, StreamedParameter* parameter = nullptr);

  // Lets the replies written so far go (a streamed command's elements, before its input waits);
  // false once a write has failed.
  bool flushReplies();

  // Ends a command that threw before it could be performed (while its parameters were read)
  // as perform() ends one that throws: the empty reply and a log line.
  void replyToException(std::string_view subject, const char* what);

  // Runs the next line of the script: a statement, or nothing when the line holds none.
  void runLine(std::string_view line);
  // Each line of the text, in order.
  void runScript(std::string_view script);
  // Each line of the stream as soon as it has arrived, until the end of the stream or a failed
  // read. A line longer than the bound, or one that memory cannot hold, is answered with an
  // error line and a log line as soon as that is known, and the rest of it is skipped.
  void runLines(std::istream& in);
  void setMaximumLineBytes(size_t bytes) { maximumLineBytes_ = bytes; }

  size_t refusedCount() const { return refused_; }
  // Whether a reply could not be written whole (standard output full, closed, a broken pipe);
  // from then on nothing more runs, and writeError() says why.
  bool writeFailed() const { return !writeError_.empty(); }
  const std::string& writeError() const { return writeError_; }
  // The status of the command that failed, once stopAtFailure() or a failure reported has made
  // one stop the run.
  std::optional<int> failureStatus() const { return failureStatus_; }
  // Whether reading the stream of lines failed other than at its end; readError() says why.
  bool readFailed() const { return !readError_.empty(); }
  const std::string& readError() const { return readError_; }

 private:
  // The line's statement; nothing for a line that holds none, or after refusing it.
  std::optional<ScriptStatement> statementOf(std::string_view line);
  void performStatement(ScriptStatement statement);
  // One element of a list reply, on its own line.
  void element(const ScriptResult& element) override;
  void flush() override { flushReplies(); }
  bool accepting() const override { return !writeFailed(); }
  // A piece of the text reply that the command prints as it makes it.
  void write(std::string_view piece) override;
  void reportFailure(const CommandFailure& failure);
  void refuse(size_t column, const std::string& message);
  // Answers a line that was not read whole, the next line's number being its own.
  void replyToUnreadLine(std::string_view why, int errorNumber);
  void writeErrorReply(const std::string& message, int errorNumber);
  std::string emptyReply() const;
  void writeLine(std::string_view line);
  // Ends the line written, and notes a failed write.
  void endLine();

  std::string_view program_;
  const SuiteDefinition& suite_;
  const CommandRegistry& registry_;
  std::ostream& out_;
  std::ostream& err_;
  ReplyForm form_;
  std::string scriptName_;
  size_t lineNumber_ = 0;
  size_t refused_ = 0;
  size_t maximumLineBytes_ = maximumStatementLineBytes;
  std::string writeError_;
  bool stopsAtFailure_ = false;
  bool printsTextAsMade_ = false;
  // Whether the command being performed has printed its text reply.
  bool textPrinted_ = false;
  std::optional<int> failureStatus_;
  std::string readError_;
  // The block each reply is printed through, kept for the next (DescriptorTextPrinter).
  std::string replyBlock_;
};

}  // namespace tarn
