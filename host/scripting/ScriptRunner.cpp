#include "host/scripting/ScriptRunner.h"

#include <istream>
#include <ostream>

#include "host/codec/DescriptorText.h"

namespace tarn {

namespace {

// A text in source form; text that is not UTF-8 has none and stays as it is.
std::string quoted(const std::string& text) {
  if (std::optional<Descriptor> descriptor = Descriptor::text(text))
    return descriptorText(*descriptor);
  return text;
}

std::string replyLine(const ScriptResult& result, bool sourceForm) {
  if (const auto* text = std::get_if<std::string>(&result))
    return sourceForm ? quoted(*text) : *text;
  const Descriptor& descriptor = std::get<Descriptor>(result);
  if (descriptor.typeCode() == descriptorType::text && !sourceForm)
    if (std::optional<std::string> text = descriptor.utf8Text()) return *text;
  return descriptorText(descriptor);
}

std::string_view withoutLineBreak(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool ScriptRunner::perform(ScriptStatement statement) {
  std::unique_ptr<ScriptCommand> command = registry_.makeCommand(statement.command->className);
  if (!command) return false;
  command->setDirectParameter(std::move(statement.directParameter));
  command->setEvaluatedArguments(std::move(statement.arguments));
  ScriptResult result = command->performDefaultImplementation();
  for (const std::string& diagnostic : command->diagnostics()) err_ << diagnostic << '\n';
  err_.flush();
  command.reset();
  out_ << replyLine(result, form_ != ReplyForm::plain) << '\n';
  out_.flush();
  return true;
}

void ScriptRunner::runLine(std::string_view line) {
  ++lineNumber_;
  line = withoutLineBreak(line);
  if (isBlankScriptLine(line)) return;
  StatementError error;
  std::optional<ScriptStatement> statement = parseScriptStatement(suite_, line, error);
  if (!statement) {
    refuse(error.column, error.message);
    return;
  }
  std::string term(statement->command->term);
  std::string className(statement->command->className);
  if (!perform(std::move(*statement)))
    refuse(1, term + ": no command class " + className + " is registered");
}

void ScriptRunner::runScript(std::string_view script) {
  while (!script.empty()) {
    size_t end = script.find('\n');
    runLine(script.substr(0, end));
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
  }
}

void ScriptRunner::runLines(std::istream& in) {
  for (std::string line; std::getline(in, line);) runLine(line);
}

void ScriptRunner::refuse(size_t column, const std::string& message) {
  ++refused_;
  std::string where = "line " + std::to_string(lineNumber_) + ", column " + std::to_string(column);
  err_ << program_ << ": " << (scriptName_.empty() ? "" : scriptName_ + ": ") << where << ": "
       << message << '\n';
  err_.flush();
  if (form_ != ReplyForm::serving) return;
  out_ << "error " << quoted(where + ": " + message) << " number " << syntaxErrorNumber << '\n';
  out_.flush();
}

}  // namespace tarn
