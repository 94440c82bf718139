#pragma once
// What a parsed command line asks the host to run: the statement that a subcommand spells (its
// parameter read from the argument or standard input, its named arguments from options, files
// or the environment), or the text of the -e lines or the script file; or why there is none.
//
//   CommandLineStatements statements(definition, registry, std::cin);
//   auto built = statements.buildStatement(*subcommand, command, line.commands[chosen]);
//   if (auto* refusal = std::get_if<Refusal>(&built)) std::cerr << refusal->line << '\n';

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/scripting/CommandLineDescription.h"
#include "host/scripting/CommandRegistry.h"
#include "host/scripting/ScriptStatement.h"
#include "host/scripting/StreamedInput.h"

namespace tarn {

// A reason to stop before any command runs, and its one line for standard error.
struct Refusal {
  int status;
  std::string line;
};

class CommandLineStatements {
 public:
  CommandLineStatements(const CommandLineDefinition& definition, const CommandRegistry& registry,
                        std::istream& in)
      : definition_(definition), registry_(registry), in_(in) {}

  // The statement that the chosen subcommand spells, or why there is none.
  std::variant<ScriptStatement, Refusal> buildStatement(const CLI::App& subcommand,
                                                        const CommandLineCommand& command,
                                                        const CommandValues& values);

  // The parameter as it arrives, when the subcommand gives the command's argument of the role
  // streamsElements and the command has a streamed form (whose parameter buildStatement then
  // leaves for this); nothing otherwise, or why it cannot be read. Its refusals go to `err`.
  std::variant<std::unique_ptr<StreamedInput>, Refusal> streamedParameter(
      const CLI::App& subcommand, const CommandLineCommand& command, const CommandValues& values,
      std::ostream& err);

  // The lines of the -e statements or of the script file, or why there are none.
  std::variant<std::string, Refusal> scriptText(const CommandLine& line);

  // The text of a parameter in source syntax that was refused (what standard input held for
  // "-"); empty until one is.
  const std::string& refusedText() const { return refusedText_; }

  // Whether the subcommand's values stream the command's parameter.
  bool streams(const CommandLineCommand& command, const CommandValues& values) const;

 private:
  Refusal refuse(int status, std::string_view text) const;
  std::optional<Refusal> checkUtf8(std::string_view text, std::string_view what) const;
  // The argument's text, or standard input for "-".
  std::string argumentText(const std::string& argument, std::string_view& what);
  std::optional<Refusal> sourceParameter(const std::string& argument,
                                         const CommandLineParameter& definition,
                                         std::optional<Descriptor>& parameter);
  std::optional<Refusal> unpackedSourceParameter(const std::string& argument,
                                                 const CommandLineParameter& definition,
                                                 std::optional<UnpackedParameter>& parameter);
  // The argument's source text, checked as UTF-8; or why it is refused.
  std::variant<std::string, Refusal> sourceText(const std::string& argument,
                                                std::string_view& what);
  std::optional<Refusal> textParameter(const std::string& argument,
                                       const CommandLineParameter& definition,
                                       std::optional<Descriptor>& parameter);
  std::optional<Refusal> namedArgument(const CLI::App& subcommand, const CommandDefinition& command,
                                       const CommandLineArgument& named,
                                       const CommandValues& values,
                                       std::map<std::string, Value>& arguments);
  // The value of an option in source syntax, or of "Name: value" options, or why there is none.
  std::variant<Descriptor, Refusal> sourceValue(const CommandLineArgument& named,
                                                const std::string& text) const;
  std::variant<Descriptor, Refusal> fieldsRecord(const CommandLineArgument& named,
                                                 const std::vector<std::string>& texts) const;
  std::optional<Refusal> checkedArgument(const CommandDefinition& command,
                                         const CommandLineArgument& named,
                                         std::variant<Descriptor, Refusal> given,
                                         std::map<std::string, Value>& arguments) const;

  const CommandLineDefinition& definition_;
  const CommandRegistry& registry_;
  std::istream& in_;
  std::string refusedText_;
};

}  // namespace tarn
