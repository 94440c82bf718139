#include "host/scripting/ScriptRunner.h"

#include <cerrno>
#include <cstring>
#include <istream>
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

// Writes the reply as it is, without a copy of a text reply.
void writeReply(std::ostream& out, const ScriptResult& result, bool sourceForm) {
  if (const auto* text = std::get_if<std::string>(&result)) {
    if (sourceForm)
      out << quoted(*text);
    else
      out << *text;
    return;
  }
  const Descriptor& descriptor = std::get<Descriptor>(result);
  if (descriptor.typeCode() == descriptorType::text && !sourceForm)
    if (std::optional<std::string_view> text = descriptor.utf8View()) {
      out << *text;
      return;
    }
  out << descriptorText(descriptor);
}

// A served line longer than this does not keep its buffer for the next one.
constexpr size_t keptLineCapacity = size_t(1) << 16;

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

}  // namespace

std::optional<PerformedCommand> performCommand(const CommandRegistry& registry,
                                               ScriptStatement statement) {
  const std::string_view className = statement.command->className;
  if (!registry.hasClass(className)) return std::nullopt;
  try {
    std::unique_ptr<ScriptCommand> command = registry.makeCommand(className);
    command->setDirectParameter(std::move(statement.directParameter));
    command->setEvaluatedArguments(std::move(statement.arguments));
    ScriptResult reply = command->performDefaultImplementation();
    return PerformedCommand{std::move(reply), command->diagnostics()};
  } catch (const std::exception& exception) {
    logException(className, "", exception.what());
  } catch (...) {
    logException(className, "", "not a std::exception");
  }
  return PerformedCommand{std::string(), {}};
}

bool ScriptRunner::perform(ScriptStatement statement) {
  const std::string_view className = statement.command->className;
  std::optional<PerformedCommand> performed = performCommand(registry_, std::move(statement));
  if (!performed) return false;
  for (const std::string& diagnostic : performed->diagnostics) err_ << diagnostic << '\n';
  err_.flush();
  if (writeFailed()) return true;
  errno = 0;  // so that a failure's cause is the write's own
  try {
    writeReply(out_, performed->reply, form_ != ReplyForm::plain);
  } catch (const std::exception& exception) {  // the reply's text form could not be made
    replyToException(className, exception.what());
    return true;
  }
  endLine();
  return true;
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
  while (!script.empty() && !writeFailed()) {
    size_t end = script.find('\n');
    runLine(script.substr(0, end));
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
  }
}

void ScriptRunner::runLines(std::istream& in) {
  std::string line;
  while (!writeFailed() && std::getline(in, line)) {
    std::optional<ScriptStatement> statement = statementOf(line);
    // The statement holds its values now: a long line goes before its command runs.
    if (line.capacity() > keptLineCapacity) std::string().swap(line);
    if (statement) performStatement(std::move(*statement));
  }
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
  if (form_ != ReplyForm::serving) return;
  writeLine("error " + quoted(where + ": " + message) + " number " +
            std::to_string(syntaxErrorNumber));
}

}  // namespace tarn
