#include "host/scripting/ScriptRunner.h"

#include <sysexits.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>

#include "host/codec/DescriptorText.h"
#include "platform/SystemLog.h"

namespace tarn {

namespace {

// A text in source form; text that is not UTF-8 has none and stays as it is.
std::string quoted(const std::string& text) {
  if (std::optional<Descriptor> descriptor = Descriptor::text(text))
    return descriptorText(*descriptor);
  return text;
}

// Writes the reply as it is packed or printed, in blocks of `block`, without a copy of a text
// reply or of the reply's text form.
void writeReply(std::ostream& out, const ScriptResult& result, bool sourceForm,
                std::string& block) {
  if (const auto* text = std::get_if<std::string>(&result)) {
    if (sourceForm)
      out << quoted(*text);
    else
      out << *text;
    return;
  }
  using TopText = DescriptorTextPrinter::TopText;
  DescriptorTextPrinter printer(out, sourceForm ? TopText::source : TopText::raw, block);
  sendReply(result, printer);
  printer.finish();
}

// A served line longer than this does not keep its buffer for the next one.
constexpr size_t keptLineCapacity = size_t(1) << 16;

enum class LineRead { whole, tooLong, unholdable, end, failed };

// The next line of the stream without its line break, in pieces of a block at a time, so that
// no more than `maximum` bytes of it are ever held. A line past that, or one that memory cannot
// hold, stops there; `restUnread` then says whether more of it is still to come.
LineRead readBoundedLine(std::istream& in, std::string& line, size_t maximum, bool& restUnread) {
  line.clear();
  char block[4096];
  bool any = false;
  while (true) {
    in.getline(block, sizeof block);
    const size_t got = size_t(in.gcount());
    if (in.bad()) return LineRead::failed;
    const bool broken = !in.fail() && !in.eof();  // the line break was taken, counted in `got`
    restUnread = in.fail() && !in.eof();          // the block filled before the line's end
    if (!broken && !restUnread && got == 0) return any ? LineRead::whole : LineRead::end;
    any = true;
    const size_t stored = broken ? got - 1 : got;
    if (line.size() + stored > maximum) return LineRead::tooLong;
    try {
      line.append(block, stored);
    } catch (const std::bad_alloc&) {
      std::string().swap(line);
      return LineRead::unholdable;
    }
    if (!restUnread) return LineRead::whole;
    in.clear();
  }
}

// Past the next line break, or to the end; false when reading failed.
bool skippedRestOfLine(std::istream& in) {
  in.clear();
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return !in.bad();
}

// Why the stream could not be read: the failing call's error, when it left one.
std::string readProblem() { return std::strerror(errno ? errno : EIO); }

std::string_view withoutLineBreak(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// "SUBJECT ended with an exception: WHAT"; never throws: the line is lost when even it cannot be
// made.
void logException(std::string_view subject, std::string_view detail, const char* what) noexcept {
  try {
    systemLog("%@%@ ended with an exception: %@", subject, detail, what);
  } catch (...) {
  }
}

// The empty reply of a command that threw, after its log line; for a caller who asked for
// failures, this one too, as an internal error (EX_SOFTWARE, of no kind of the application's),
// unless even its reason cannot be made.
PerformedCommand endedWithException(std::string_view className, const char* what,
                                    bool reportsFailure) noexcept {
  logException(className, "", what);
  PerformedCommand ended{std::string(), {}, std::nullopt, std::nullopt};
  if (reportsFailure) try {
      ended.reportedFailure = CommandFailure{
          EX_SOFTWARE, {}, std::string(className) + " ended with an exception: " + what};
    } catch (...) {
    }
  return ended;
}

}  // namespace

std::optional<PerformedCommand> performCommand(const CommandRegistry& registry,
                                               ScriptStatement statement, CommandContext context) {
  const std::string_view className = statement.command->className;
  if (!registry.hasClass(className)) return std::nullopt;
  const bool reportsFailure = statement.asks(ArgumentRole::reportsFailure);
  try {
    std::unique_ptr<ScriptCommand> command = registry.makeCommand(className);
    command->setDirectParameter(std::move(statement.directParameter));
    command->setUnpackedDirectParameter(std::move(statement.unpackedParameter));
    command->setEvaluatedArguments(std::move(statement.arguments));
    command->setStopToken(std::move(context.stop));
    command->setStreamedParameter(context.parameter);
    command->setReplyElements(context.elements);
    command->setReplyText(context.text);
    ScriptResult reply = command->performDefaultImplementation();
    PerformedCommand performed{std::move(reply), command->diagnostics(), command->failureStatus(),
                               std::nullopt};
    if (reportsFailure && command->failure()) {
      performed.reportedFailure = *command->failure();
      // A caller who is told the failure may keep the log off its terminal (-q): the log says it.
      systemLog("%@ failed: %@", className, performed.reportedFailure->reason);
    }
    return performed;
  } catch (const std::exception& exception) {
    return endedWithException(className, exception.what(), reportsFailure);
  } catch (...) {
    return endedWithException(className, "not a std::exception", reportsFailure);
  }
}

bool ScriptRunner::perform(ScriptStatement statement, StreamedParameter* parameter) {
  const std::string_view className = statement.command->className;
  const bool byElement =
      form_ != ReplyForm::serving && statement.asks(ArgumentRole::streamsElements);
  const bool textAsMade = printsTextAsMade_ && form_ == ReplyForm::plain && !byElement;
  textPrinted_ = false;
  std::optional<PerformedCommand> performed =
      performCommand(registry_, std::move(statement),
                     {parameter, byElement ? this : nullptr, {}, textAsMade ? this : nullptr});
  if (!performed) return false;
  if (performed->reportedFailure) {
    reportFailure(*performed->reportedFailure);
    return true;
  }
  for (const std::string& diagnostic : performed->diagnostics) err_ << diagnostic << '\n';
  err_.flush();
  if (stopsAtFailure_ && performed->failureStatus) {
    failureStatus_ = performed->failureStatus;
    performed->reply = std::string();
  }
  if (writeFailed()) return true;
  if (byElement) {  // its elements were its reply
    flushReplies();
    return true;
  }
  errno = 0;           // so that a failure's cause is the write's own
  if (textPrinted_) {  // printed as it was made
    endLine();
    return true;
  }
  try {
    writeReply(out_, performed->reply, form_ != ReplyForm::plain, replyBlock_);
  } catch (const std::exception& exception) {  // the reply's text form could not be made
    replyToException(className, exception.what());
    return true;
  }
  endLine();
  return true;
}

void ScriptRunner::element(const ScriptResult& element) {
  if (writeFailed()) return;
  errno = 0;  // so that a failure's cause is the write's own
  writeReply(out_, element, form_ != ReplyForm::plain, replyBlock_);
  out_ << '\n';
  if (!out_) writeError_ = std::strerror(errno ? errno : EIO);
}

void ScriptRunner::write(std::string_view piece) {
  textPrinted_ = true;
  if (writeFailed()) return;
  errno = 0;  // so that a failure's cause is the write's own
  // Each piece goes at once, so that a failed write is told by its own cause, not by whatever
  // the command did after it.
  out_ << piece;
  out_.flush();
  if (!out_) writeError_ = std::strerror(errno ? errno : EIO);
}

bool ScriptRunner::flushReplies() {
  if (writeFailed()) return false;
  errno = 0;  // so that a failure's cause is the write's own
  out_.flush();
  if (!out_) writeError_ = std::strerror(errno ? errno : EIO);
  return !writeFailed();
}

void ScriptRunner::reportFailure(const CommandFailure& failure) {
  if (form_ == ReplyForm::serving) return writeErrorReply(failure.reason, failure.status);
  err_ << program_ << ": " << (scriptName_.empty() ? "" : scriptName_ + ": ") << "line "
       << lineNumber_ << ": " << failure.reason << '\n';
  err_.flush();
  failureStatus_ = failure.status;
}

void ScriptRunner::replyToException(std::string_view subject, const char* what) {
  logException(subject, "", what);
  writeLine(emptyReply());
}

void ScriptRunner::runLine(std::string_view line) {
  if (std::optional<ScriptStatement> statement = statementOf(line))
    performStatement(std::move(*statement));
}

std::optional<ScriptStatement> ScriptRunner::statementOf(std::string_view line) {
  ++lineNumber_;
  line = withoutLineBreak(line);
  if (isBlankScriptLine(line)) return std::nullopt;
  StatementError error;
  std::optional<ScriptStatement> statement;
  try {
    statement = parseScriptStatement(suite_, line, error);
  } catch (const std::exception& exception) {
    logException("Reading the statement of line ", std::to_string(lineNumber_), exception.what());
    writeLine(emptyReply());
    return std::nullopt;
  }
  if (!statement) refuse(error.column, error.message);
  return statement;
}

void ScriptRunner::performStatement(ScriptStatement statement) {
  std::string term(statement.command->term);
  std::string className(statement.command->className);
  if (!perform(std::move(statement)))
    refuse(1, term + ": no command class " + className + " is registered");
}

void ScriptRunner::runScript(std::string_view script) {
  while (!script.empty() && !writeFailed() && !failureStatus_) {
    size_t end = script.find('\n');
    runLine(script.substr(0, end));
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
  }
}

void ScriptRunner::runLines(std::istream& in) {
  std::string line;
  while (!writeFailed()) {
    errno = 0;  // so that a failure's cause is the read's own
    bool restUnread = false;
    const LineRead read = readBoundedLine(in, line, maximumLineBytes_, restUnread);
    if (read == LineRead::end) return;
    if (read == LineRead::tooLong)
      replyToUnreadLine(
          "the statement is longer than " + std::to_string(maximumLineBytes_) + " bytes",
          syntaxErrorNumber);
    if (read == LineRead::unholdable)
      replyToUnreadLine("the statement cannot be held in memory", memoryFullErrorNumber);
    if (read == LineRead::tooLong || read == LineRead::unholdable) {
      if (line.capacity() > keptLineCapacity) std::string().swap(line);
      if (!restUnread || skippedRestOfLine(in)) continue;
    }
    if (read == LineRead::failed || in.bad()) {
      readError_ = readProblem();
      return;
    }
    std::optional<ScriptStatement> statement = statementOf(line);
    // The statement holds its values now: a long line goes before its command runs.
    if (line.capacity() > keptLineCapacity) std::string().swap(line);
    if (statement) performStatement(std::move(*statement));
  }
}

void ScriptRunner::replyToUnreadLine(std::string_view why, int errorNumber) {
  ++lineNumber_;
  if (errorNumber == syntaxErrorNumber) ++refused_;
  const std::string where = "line " + std::to_string(lineNumber_);
  systemLog("The statement of %@ is skipped: %@", where, why);
  writeErrorReply(where + ": " + std::string(why), errorNumber);
}

void ScriptRunner::writeErrorReply(const std::string& message, int errorNumber) {
  writeLine("error " + quoted(message) + " number " + std::to_string(errorNumber));
}

std::string ScriptRunner::emptyReply() const {
  return form_ == ReplyForm::plain ? std::string() : quoted(std::string());
}

void ScriptRunner::writeLine(std::string_view line) {
  if (writeFailed()) return;
  errno = 0;  // so that a failure's cause is the write's own
  out_ << line;
  endLine();
}

void ScriptRunner::endLine() {
  out_ << '\n';
  out_.flush();
  if (!out_) writeError_ = std::strerror(errno ? errno : EIO);
}

void ScriptRunner::refuse(size_t column, const std::string& message) {
  ++refused_;
  std::string where = "line " + std::to_string(lineNumber_) + ", column " + std::to_string(column);
  err_ << program_ << ": " << (scriptName_.empty() ? "" : scriptName_ + ": ") << where << ": "
       << message << '\n';
  err_.flush();
  if (form_ == ReplyForm::serving) writeErrorReply(where + ": " + message, syntaxErrorNumber);
}

}  // namespace tarn
