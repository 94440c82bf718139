#include "host/scripting/ScriptStatement.h"

#include <vector>

#include "host/codec/DescriptorText.h"
#include "host/text/TextEncoding.h"

namespace tarn {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Folds ASCII letters only, whatever the locale, so bytes of longer UTF-8 characters pass through
// unchanged.
char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

size_t skipBlanks(std::string_view line, size_t at) {
  while (at < line.size() && isBlank(line[at])) ++at;
  return at;
}

// `at` may equal the line's size, which gives an empty rest, but must not pass it, since substr
// would throw.
bool startsComment(std::string_view line, size_t at) {
  return line.substr(at).starts_with("--") || line.substr(at).starts_with('#');
}

bool endsStatement(std::string_view line, size_t at) {
  return at == line.size() || startsComment(line, at);
}

// "a", "a or b", "a, b or c"
std::string alternatives(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

// How many words of a term stand at a place, and where the match ended: past the whole term,
// or where the first word that did not match should have started.
struct TermMatch {
  size_t words = 0;
  bool complete = false;
  size_t end = 0;
};

// Compares word by word, ignoring ASCII case. The term's words are split at single spaces, while
// the line may have several blanks or tabs between them. For the term "open file" and the line
// "open   fils" it returns words = 1, complete = false and end = 7, the place where "file" should
// have started.
TermMatch matchTerm(std::string_view line, size_t at, std::string_view term) {
  TermMatch match{0, false, at};
  while (!term.empty()) {
    size_t space = term.find(' ');
    std::string_view word = term.substr(0, space);
    term = space == std::string_view::npos ? std::string_view() : term.substr(space + 1);
    size_t start = match.words == 0 ? at : skipBlanks(line, match.end);
    bool separated = match.words == 0 || start > match.end;
    // The length is tested before the loop indexes the line; start is at most line.size(), so the
    // unsigned subtraction cannot wrap.
    bool same = separated && line.size() - start >= word.size();
    for (size_t i = 0; same && i < word.size(); ++i)
      same = lowerCase(line[start + i]) == lowerCase(word[i]);
    size_t after = start + word.size();
    // A word has to end where the line's word ends, so "reader" does not match "read".
    if (!same || (after < line.size() && isWordCharacter(line[after]))) {
      match.end = start;
      return match;
    }
    ++match.words;
    match.end = after;
  }
  match.complete = true;
  return match;
}

class StatementParser {
 public:
  StatementParser(const SuiteDefinition& suite, std::string_view line, StatementError& error)
      : suite_(suite), line_(line), error_(error) {}

  std::optional<ScriptStatement> parse() {
    if (std::optional<size_t> bad = findInvalidUTF8(line_))
      return fail(*bad, "expected UTF-8 text, found " + describeSourceAt(line_, *bad));
    at_ = skipBlanks(line_, 0);
    ScriptStatement statement;
    statement.command = parseCommandTerm(statement.arguments);
    if (!statement.command) return std::nullopt;
    statement.directParameter = parseDirectParameter(statement.command->directParameterType);
    if (!statement.directParameter) return std::nullopt;
    while (true) {
      at_ = skipBlanks(line_, at_);
      if (endsStatement(line_, at_)) return statement;
      if (!parseLabelledParameter(*statement.command, statement.arguments)) return std::nullopt;
    }
  }

 private:
  // Turns a byte offset into the column shown to the user. The returned nullopt lets a step that
  // gives an optional fail in one return; those giving a pointer or bool return their own empty
  // result.
  std::nullopt_t fail(size_t at, std::string message) {
    error_ = StatementError{textPositionOf(line_, at).column, std::move(message)};
    return std::nullopt;
  }

  // What stands at a place where something else was expected: a word whole, or the start of a
  // long one.
  std::string found(size_t at) const {
    if (startsComment(line_, at)) return "a comment";
    size_t end = at;
    while (end < line_.size() && isWordCharacter(line_[end])) ++end;
    if (end > at) return quotedExcerpt(line_.substr(at, end - at));
    return describeSourceAt(line_, at);
  }

  // The command whose term or variant's term stands here; a variant's argument goes into the
  // arguments as true.
  const CommandDefinition* parseCommandTerm(std::map<std::string, Value>& arguments) {
    std::vector<std::string> terms;
    std::string_view closest;
    TermMatch closestMatch;
    // A variant is nearer than its command only when it matches more of the words.
    const auto matches = [&](std::string_view term) {
      TermMatch match = matchTerm(line_, at_, term);
      if (match.complete) at_ = match.end;
      if (!match.complete && match.words > closestMatch.words) {
        closest = term;
        closestMatch = match;
      }
      return match.complete;
    };
    for (const CommandDefinition& command : suite_.commands) {
      if (matches(command.term)) return &command;
      for (const CommandVariant& variant : command.variants)
        if (matches(variant.term)) {
          arguments.emplace(std::string(variant.argumentKey), Value::sharedTrue());
          return &command;
        }
      terms.emplace_back(command.term);
    }
    if (closest.empty()) {
      fail(at_, "expected a command (" + alternatives(terms) + "), found " + found(at_));
      return nullptr;
    }
    std::string_view rest = closest;
    for (size_t i = 0; i < closestMatch.words; ++i) rest = rest.substr(rest.find(' ') + 1);
    fail(closestMatch.end, "expected '" + std::string(rest.substr(0, rest.find(' '))) + "' (" +
                               std::string(closest) + "), found " + found(closestMatch.end));
    return nullptr;
  }

  // A value for the direct parameter or a labelled one (named by `what`), of any type; the end
  // of the statement is refused as what the sdef type wants.
  std::optional<Descriptor> parseValue(std::string_view type, std::string_view what) {
    at_ = skipBlanks(line_, at_);
    if (endsStatement(line_, at_))
      return fail(at_, "expected " + argumentTypeName(type) + " for " + std::string(what) +
                           ", found " + found(at_));
    std::string problem;
    std::optional<Descriptor> value = parseDescriptorValue(line_, at_, problem);
    if (!value) return fail(at_, problem);
    return value;
  }

  std::optional<Descriptor> parseDirectParameter(std::string_view type) {
    constexpr std::string_view what = "the direct parameter";
    const size_t start = skipBlanks(line_, at_);
    std::optional<Descriptor> value = parseValue(type, what);
    if (value && !hasArgumentType(*value, type))
      return fail(start, wrongTypeProblem(type, what, *value));
    return value;
  }

  // `TERM VALUE`, or `with TERM` / `without TERM` where more boolean terms may follow as
  // AppleScript joins them (`with a and b`, `with a, b and c`), into the arguments under the
  // terms' keys.
  bool parseLabelledParameter(const CommandDefinition& command,
                              std::map<std::string, Value>& arguments) {
    size_t start = at_;
    std::optional<bool> with = parseWithOrWithout(command);
    while (true) {
      const ArgumentDefinition* given = parseParameterTerm(command, with);
      if (!given) return false;
      if (arguments.count(std::string(given->key))) {
        fail(start, "expected each labelled parameter at most once, found " +
                        std::string(given->term) + " again");
        return false;
      }
      std::optional<Value> value =
          with ? takeArgument(*given, Descriptor::boolean(*with), at_) : parseArgumentValue(*given);
      if (!value) return false;
      arguments.emplace(std::string(given->key), std::move(*value));
      if (!with || !parseJoiner()) return true;
      start = at_;
    }
  }

  // A "," or "and" between boolean terms, passed over.
  bool parseJoiner() {
    // The position moves only when a joiner is found. Once one is passed a boolean term must
    // follow, so `with a,` at the end of a line is refused.
    const size_t at = skipBlanks(line_, at_);
    if (at < line_.size() && line_[at] == ',') {
      at_ = skipBlanks(line_, at + 1);
      return true;
    }
    TermMatch match = matchTerm(line_, at, "and");
    if (!match.complete) return false;
    at_ = skipBlanks(line_, match.end);
    return true;
  }

  // true after `with`, false after `without`, nothing when neither stands here.
  std::optional<bool> parseWithOrWithout(const CommandDefinition& command) {
    bool takesBooleans = false;
    for (const ArgumentDefinition& argument : command.arguments)
      takesBooleans |= argument.type == "boolean";
    // For a command without boolean parameters `with` has no special meaning and stays in place,
    // free to begin a parameter's own term.
    if (!takesBooleans) return std::nullopt;
    // The order does not matter, since matchTerm's word boundary keeps "with" from matching the
    // start of "without".
    for (bool with : {true, false}) {
      TermMatch match = matchTerm(line_, at_, with ? "with" : "without");
      if (match.complete) {
        at_ = skipBlanks(line_, match.end);
        return with;
      }
    }
    return std::nullopt;
  }

  // The parameter whose term stands here (a boolean one after with or without), or nothing
  // with the error naming those that could.
  const ArgumentDefinition* parseParameterTerm(const CommandDefinition& command,
                                               std::optional<bool> with) {
    std::vector<std::string> expected;
    for (const ArgumentDefinition& argument : command.arguments) {
      bool isBoolean = argument.type == "boolean";
      // After `with` or `without` only boolean terms count. Without them a boolean's term still
      // matches on its own, and parseArgumentValue then reads a written boolean after it.
      if (with && !isBoolean) continue;
      TermMatch match = matchTerm(line_, at_, argument.term);
      if (match.complete) {
        at_ = match.end;
        return &argument;
      }
      std::string term(argument.term);
      if (with) {
        expected.push_back(term);
      } else if (isBoolean) {
        expected.push_back("with " + term);
        expected.push_back("without " + term);
      } else {
        expected.push_back(term);
      }
    }
    if (with) {
      fail(at_, "expected a boolean parameter (" + alternatives(expected) + ") after " +
                    (*with ? "with" : "without") + ", found " + found(at_));
    } else {
      // Outside a `with` group the statement could also have stopped here, so the message offers
      // that as well.
      expected.emplace_back("the end of the statement");
      fail(at_, "expected " + alternatives(expected) + ", found " + found(at_));
    }
    return nullptr;
  }

  // The value after a parameter's term, evaluated as the command reads it.
  std::optional<Value> parseArgumentValue(const ArgumentDefinition& argument) {
    const size_t valueAt = skipBlanks(line_, at_);
    std::optional<Descriptor> descriptor = parseValue(argument.type, argument.term);
    if (!descriptor) return std::nullopt;
    return takeArgument(argument, *descriptor, valueAt);
  }

  // The argument's value, or nothing with the refusal told at the value's place.
  std::optional<Value> takeArgument(const ArgumentDefinition& argument, const Descriptor& given,
                                    size_t valueAt) {
    std::variant<Value, ArgumentRefusal> taken = argument.take(given);
    if (Value* value = std::get_if<Value>(&taken)) return std::move(*value);
    const ArgumentRefusal& refusal = std::get<ArgumentRefusal>(taken);
    switch (refusal.reason) {
      case ArgumentRefusal::Reason::wrongType:
        return fail(valueAt, wrongTypeProblem(argument.type, argument.term, given));
      case ArgumentRefusal::Reason::loneSurrogate:
        return fail(valueAt, "expected " + argumentTypeName(argument.type) + " for " +
                                 std::string(argument.term) +
                                 ", found text that holds a lone surrogate");
      case ArgumentRefusal::Reason::refusedByCheck: break;
    }
    return fail(valueAt, refusal.problem);
  }

  const SuiteDefinition& suite_;
  std::string_view line_;
  StatementError& error_;
  // A byte offset into line_, not a column; fail() does the conversion.
  size_t at_ = 0;
};

}  // namespace

bool ScriptStatement::asks(ArgumentRole role) const {
  const ArgumentDefinition* argument = command ? command->findArgument(role) : nullptr;
  if (!argument) return false;
  auto given = arguments.find(std::string(argument->key));
  return given != arguments.end() && given->second.isSharedTrue();
}

// Uses the same test that ends a statement, so empty, blank and comment lines all count. It does
// not check UTF-8: a caller that asks this first skips a comment with bad bytes instead of
// refusing it.
bool isBlankScriptLine(std::string_view line) { return endsStatement(line, skipBlanks(line, 0)); }

std::optional<ScriptStatement> parseScriptStatement(const SuiteDefinition& suite,
                                                    std::string_view line, StatementError& error) {
  // Clears what an earlier line may have left, so a reused error object is empty after success.
  error = StatementError();
  return StatementParser(suite, line, error).parse();
}

}  // namespace tarn
