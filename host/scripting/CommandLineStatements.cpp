/*
 * Turns a parsed command line into something the host can run: a ScriptStatement, a streamed input
 * or the text of a script. What cannot be turned comes back as a Refusal with an exit status and
 * one line of text. buildStatement reads the parameter first, by its form, and then the named
 * arguments, which all end in checkedArgument before they reach the map. When streams() holds,
 * buildStatement leaves the parameter alone and streamedParameter opens it instead, so both ask
 * the same question. Reading "-" uses up the one input stream that all the methods share.
 */
#include "host/scripting/CommandLineStatements.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "host/scripting/ScriptRunner.h"
#include "host/scripting/ScriptingHost.h"
#include "host/scripting/WholeInput.h"
#include "host/text/TextEncoding.h"

namespace tarn {

namespace {

// The most a file of a secret may hold: far more than any password, far less than a device
// without end (/dev/zero) would have read into memory.
constexpr size_t maximumSecretFileBytes = size_t(64) << 10;
// A script file holds at most what one line of serving may.
constexpr size_t maximumScriptFileBytes = maximumStatementLineBytes;

// A secret kept in a file ends at the file's end; one final line break is not part of it.
std::optional<std::string> readSecretFile(const std::string& path, std::string& problem) {
  // Past the limit or unreadable, the read gives nothing and `problem` says why.
  std::optional<std::string> text = readWholeFile(path, problem, maximumSecretFileBytes);
  if (!text) return std::nullopt;
  // The two-character break is tested first, since testing '\n' alone would leave a '\r' at the
  // end of the secret. Only one break goes: "pw\r\n" gives "pw", while "pw\n\n" gives "pw\n".
  if (text->ends_with("\r\n"))
    text->resize(text->size() - 2);
  else if (text->ends_with('\n'))
    text->pop_back();
  return text;
}

}  // namespace

// Stops at the first refusal. A refused parameter therefore means that no option, secret file or
// environment variable is looked at, while a refused option comes after standard input may already
// have been read.
std::variant<ScriptStatement, Refusal> CommandLineStatements::buildStatement(
    const CLI::App& subcommand, const CommandLineCommand& command, const CommandValues& values) {
  // Checked before anything is read, so an unregistered class leaves standard input untouched.
  if (!registry_.hasClass(command.className))
    return Refusal{exitUsage, std::string(definition_.program) + " " + std::string(command.name) +
                                  ": no command class " + std::string(command.className) +
                                  " is registered"};

  std::optional<Descriptor> directParameter;
  std::optional<UnpackedParameter> unpackedParameter;
  std::map<std::string, Value> arguments;
  const CommandLineParameter& parameter = command.parameter;
  std::string argument(givenArgument(subcommand, command, values));
  std::optional<Refusal> refusal;
  if (streams(command, values)) {
    // streamedParameter() reads it as it arrives
  } else if (parameter.form == ParameterForm::sourceSyntax) {
    refusal = sourceParameter(argument, parameter, directParameter);
  } else if (parameter.form == ParameterForm::unpackedSourceSyntax) {
    // This form fills unpackedParameter where the other two fill directParameter, so at most one
    // of them is set. Both stay empty for a streamed parameter.
    refusal = unpackedSourceParameter(argument, parameter, unpackedParameter);
  } else {
    refusal = textParameter(argument, parameter, directParameter);
  }
  const CommandDefinition* suiteCommand = definition_.suite.findCommand(command.className);
  for (const CommandLineArgument& named : values.arguments) {
    // Also ends the loop before its first turn when the parameter itself was refused.
    if (refusal) break;
    refusal = namedArgument(subcommand, *suiteCommand, named, values, arguments);
  }
  if (refusal) return *refusal;

  return ScriptStatement{suiteCommand, std::move(directParameter), std::move(unpackedParameter),
                         std::move(arguments)};
}

// Three things must hold: the command has a streamed form, its suite definition has an argument of
// the role streamsElements, and the flag under that argument's key was given as true. A key
// missing from the flags counts as not given.
bool CommandLineStatements::streams(const CommandLineCommand& command,
                                    const CommandValues& values) const {
  const CommandDefinition* suiteCommand = definition_.suite.findCommand(command.className);
  const ArgumentDefinition* streaming =
      suiteCommand ? suiteCommand->findArgument(ArgumentRole::streamsElements) : nullptr;
  if (command.streamedForm == StreamedForm::none || !streaming) return false;
  const auto flag = values.flags.find(streaming->key);
  return flag != values.flags.end() && flag->second;
}

std::variant<std::unique_ptr<StreamedInput>, Refusal> CommandLineStatements::streamedParameter(
    const CLI::App& subcommand, const CommandLineCommand& command, const CommandValues& values,
    std::ostream& err) {
  // A null pointer is the answer for "not streamed", distinct from a Refusal; the caller must test
  // for it before using the input.
  if (!streams(command, values)) return nullptr;
  const std::string argument(givenArgument(subcommand, command, values));
  const bool standardInput = argument == "-";
  StreamedInputNames names{definition_.program,
                           standardInput ? "standard input" : std::string(command.parameter.name),
                           err};
  if (standardInput) return StreamedInput::ofStream(in_, std::move(names));
  // In this form the argument is itself the text to stream. In the other streamed form it is the
  // path of a file. "-" has already been taken as standard input for both.
  if (command.streamedForm == StreamedForm::valueLines) {
    if (std::optional<Refusal> refusal = checkUtf8(argument, command.parameter.name))
      return std::move(*refusal);
    return StreamedInput::ofText(argument, std::move(names));
  }
  // From here on, messages name the file rather than the parameter.
  names.what = "the file " + argument;
  std::string problem;
  if (std::unique_ptr<StreamedInput> file = StreamedInput::ofFile(argument, names, problem))
    return file;
  return refuse(exitUsage, "cannot read the file " + argument + ": " + problem);
}

// The file is read only when there are no -e statements; with at least one of them,
// line.scriptFile is ignored.
std::variant<std::string, Refusal> CommandLineStatements::scriptText(const CommandLine& line) {
  std::string script;
  std::string what = "the -e script";
  if (line.statements.empty()) {
    std::string problem;
    std::optional<std::string> text =
        readWholeFile(line.scriptFile, problem, maximumScriptFileBytes);
    if (!text)
      return refuse(exitUsage, "cannot read the script file " + line.scriptFile + ": " + problem +
                                   " (the commands are " + commandNames(definition_) + ")");
    script = std::move(*text);
    what = "the script file " + line.scriptFile;
  }
  // Each statement ends in its own line break, so -e a -e b becomes "a\nb\n". After a script file
  // was read the list is empty and this adds nothing.
  for (const std::string& statement : line.statements) script += statement + "\n";
  // The whole script is checked at once, so the place reported counts from the start of the joined
  // text, not from one -e statement.
  if (std::optional<Refusal> refusal = checkUtf8(script, what)) return *refusal;
  return script;
}

Refusal CommandLineStatements::refuse(int status, std::string_view text) const {
  return Refusal{status, std::string(definition_.program) + ": " + std::string(text)};
}

// Nothing returned means that the text is valid. Bad encoding ends with exitDataError, even where
// the same option would give exitUsage for another mistake.
std::optional<Refusal> CommandLineStatements::checkUtf8(std::string_view text,
                                                        std::string_view what) const {
  const std::optional<std::string> place = whereNotUTF8(text);
  if (!place) return std::nullopt;
  return refuse(exitDataError, std::string(what) + " is not valid UTF-8 (" + *place + ")");
}

// `what` goes in as the parameter's name and is changed to "standard input" for "-", so that later
// messages name the real source. The size hint is asked for only when in_ is std::cin, because it
// describes the process's own input; other streams are given 0.
std::string CommandLineStatements::argumentText(const std::string& argument,
                                                std::string_view& what) {
  if (argument != "-") return argument;
  what = "standard input";
  // Standard input redirected from a file comes in one block of its size.
  return readWholeStream(in_, &in_ == &std::cin ? standardInputSize() : 0);
}

std::variant<std::string, Refusal> CommandLineStatements::sourceText(const std::string& argument,
                                                                     std::string_view& what) {
  std::string source = argumentText(argument, what);
  if (std::optional<Refusal> refusal = checkUtf8(source, what)) return *refusal;
  return source;
}

// Fills `parameter` and returns nothing on success. `what` must be passed on to sourceText before
// it is used in a message, since reading "-" changes it.
std::optional<Refusal> CommandLineStatements::sourceParameter(
    const std::string& argument, const CommandLineParameter& definition,
    std::optional<Descriptor>& parameter) {
  std::string_view what = definition.name;
  std::variant<std::string, Refusal> source = sourceText(argument, what);
  if (auto* refusal = std::get_if<Refusal>(&source)) return std::move(*refusal);
  std::string error;
  parameter = parseDescriptorText(std::get<std::string>(source), error);
  if (parameter) return std::nullopt;
  // Kept for refusedText(), because text that came from standard input cannot be read a second
  // time. A refusal for bad UTF-8 returns earlier and leaves refusedText_ as it was.
  refusedText_ = std::move(std::get<std::string>(source));
  return refuse(exitDataError, std::string(what) + " is not valid source syntax: " + error);
}

// Goes as sourceParameter does, but the parser feeds a ValueUnpacker, so no Descriptor is handed
// back; the unpacker's value is taken only once the whole text has parsed.
std::optional<Refusal> CommandLineStatements::unpackedSourceParameter(
    const std::string& argument, const CommandLineParameter& definition,
    std::optional<UnpackedParameter>& parameter) {
  std::string_view what = definition.name;
  std::variant<std::string, Refusal> source = sourceText(argument, what);
  if (auto* refusal = std::get_if<Refusal>(&source)) return std::move(*refusal);
  std::string error;
  ValueUnpacker unpacker;
  if (parseDescriptorText(std::get<std::string>(source), unpacker, error)) {
    parameter = UnpackedParameter{unpacker.value()};
    return std::nullopt;
  }
  refusedText_ = std::move(std::get<std::string>(source));
  return refuse(exitDataError, std::string(what) + " is not valid source syntax: " + error);
}

std::optional<Refusal> CommandLineStatements::textParameter(const std::string& argument,
                                                            const CommandLineParameter& definition,
                                                            std::optional<Descriptor>& parameter) {
  std::string_view what = definition.name;
  std::string text = argumentText(argument, what);
  // The descriptor keeps the text where it was read, checked once as it is made; only text that
  // is not UTF-8 is gone through again, for where it goes wrong.
  parameter = Descriptor::adoptText(std::move(text));
  if (parameter) return std::nullopt;
  // This relies on adoptText leaving `text` in place when it gives nothing. An emptied string
  // would pass the check, and the parameter would be missing without a refusal.
  return checkUtf8(text, what);
}

// An argument that was not given returns nothing and adds no key, so absence in the map means "not
// given". The key must be present in the map of `values` that its kind reads, since at() throws
// otherwise.
std::optional<Refusal> CommandLineStatements::namedArgument(
    const CLI::App& subcommand, const CommandDefinition& command, const CommandLineArgument& named,
    const CommandValues& values, std::map<std::string, Value>& arguments) {
  // An empty type name marks a plain flag. One that is off is left out of the arguments rather
  // than passed as false.
  if (named.typeName.empty()) {
    if (!values.flags.at(named.key)) return std::nullopt;
    return checkedArgument(command, named, Descriptor::boolean(true), arguments);
  }
  if (named.form == ParameterForm::fields) {
    if (!subcommand.count(std::string(named.option))) return std::nullopt;
    return checkedArgument(command, named, fieldsRecord(named, values.fields.at(named.key)),
                           arguments);
  }
  // The sources are tried in order: the option itself, then its file option, then the environment.
  // With both an option and a file option given, the file is never opened.
  std::optional<std::string> text;
  if (subcommand.count(std::string(named.option))) {
    text = values.texts.at(named.key);
  } else if (!named.fileOption.empty() && subcommand.count(std::string(named.fileOption))) {
    const std::string& path = values.files.at(named.key);
    std::string problem;
    text = readSecretFile(path, problem);
    if (!text)
      return refuse(exitUsage,
                    "cannot read " + std::string(named.what) + " file " + path + ": " + problem);
  } else if (!named.environmentVariable.empty()) {
    // A variable that is set but empty still counts as given. Unlike the text of a secret file,
    // its value keeps a final line break.
    if (const char* variable = std::getenv(std::string(named.environmentVariable).c_str()))
      text = variable;
  }
  if (!text) return std::nullopt;
  // Must come before Descriptor::text below, whose result is dereferenced without a test.
  if (std::optional<Refusal> refusal = checkUtf8(*text, named.what)) return refusal;
  if (named.form == ParameterForm::sourceSyntax)
    return checkedArgument(command, named, sourceValue(named, *text), arguments);
  return checkedArgument(command, named, *Descriptor::text(*text), arguments);
}

// A syntax error here is a usage error, whereas one in the parameter is a data error, and
// refusedText_ is not touched.
std::variant<Descriptor, Refusal> CommandLineStatements::sourceValue(
    const CommandLineArgument& named, const std::string& text) const {
  std::string error;
  std::optional<Descriptor> descriptor = parseDescriptorText(text, error);
  if (!descriptor)
    return refuse(exitUsage, std::string(named.option) + " is not valid source syntax: " + error);
  return std::move(*descriptor);
}

// "Name: value" texts as one record, in their order; a later field of the same name replaces
// an earlier one. The value goes without the blanks around it.
std::variant<Descriptor, Refusal> CommandLineStatements::fieldsRecord(
    const CommandLineArgument& named, const std::vector<std::string>& texts) const {
  std::vector<UserField> fields;
  for (const std::string& text : texts) {
    // The conversions below are dereferenced untested, so each text has to be valid UTF-8 first.
    if (std::optional<Refusal> refusal = checkUtf8(text, named.what)) return *refusal;
    // Only the first colon divides: "Link: a:b" gives the name "Link" and the value "a:b". The
    // name keeps its blanks, and "X:" gives an empty value.
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
      return refuse(exitUsage, std::string(named.option) + " expects Name: value, not " + text);
    const std::string_view value = trimmed(std::string_view(text).substr(colon + 1));
    fields.push_back(
        {*utf16FromUTF8(std::string_view(text).substr(0, colon)), *Descriptor::text(value)});
  }
  return Descriptor::userRecord(fields);
}

// The argument under its key once the suite takes it; a usage error naming the option otherwise.
// An option that no argument of the suite stands for goes as it was given.
std::optional<Refusal> CommandLineStatements::checkedArgument(
    const CommandDefinition& command, const CommandLineArgument& named,
    std::variant<Descriptor, Refusal> given, std::map<std::string, Value>& arguments) const {
  // A refusal from sourceValue or fieldsRecord passes straight through, so callers need not look
  // at their results.
  if (Refusal* refusal = std::get_if<Refusal>(&given)) return std::move(*refusal);
  const Descriptor& descriptor = std::get<Descriptor>(given);
  const ArgumentDefinition* definition = nullptr;
  for (const ArgumentDefinition& argument : command.arguments)
    if (argument.key == named.key) definition = &argument;
  // This starting refusal survives only when the suite has no such argument and the codec cannot
  // unpack the descriptor; take() always replaces it.
  std::variant<Value, ArgumentRefusal> taken =
      ArgumentRefusal{ArgumentRefusal::Reason::loneSurrogate};
  if (definition) {
    taken = definition->take(descriptor);
  } else if (std::optional<Value> value = ValueCodec().unpack(descriptor)) {
    taken = std::move(*value);
  }
  if (Value* value = std::get_if<Value>(&taken)) {
    // A key that is already there gets the newer value.
    arguments.insert_or_assign(std::string(named.key), std::move(*value));
    return std::nullopt;
  }
  const std::string option(named.option);
  const ArgumentRefusal& refusal = std::get<ArgumentRefusal>(taken);
  switch (refusal.reason) {
    // Only take() can give this reason, so `definition` is not null here.
    case ArgumentRefusal::Reason::wrongType:
      return refuse(
          exitUsage,
          option + ": " + wrongTypeProblem(definition->type, definition->term, descriptor));
    case ArgumentRefusal::Reason::loneSurrogate:
      return refuse(exitUsage, option + " holds a lone surrogate");
    case ArgumentRefusal::Reason::refusedByCheck: break;
  }
  return refuse(exitUsage, option + ": " + refusal.problem);
}

}  // namespace tarn
