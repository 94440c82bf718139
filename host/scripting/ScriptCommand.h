#pragma once
// The base class of every scripting command: the host makes one object per incoming command,
// gives it the direct parameter and the evaluated arguments, and calls
// performDefaultImplementation once; what that returns is the reply.
//
//   class echoCommand : public ScriptCommand {
//     ScriptResult performDefaultImplementation() override {
//       if (!directParameter()) return std::string();
//       return *directParameter();            // a descriptor goes back unchanged
//     }
//   };

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/codec/Descriptor.h"
#include "host/codec/DescriptorSink.h"
#include "values/Value.h"

namespace tarn {

// A Value that the host packs with the codec straight into where the reply goes (the text
// printed, a bus message), so that no descriptor tree is made unless a descriptor is asked for.
struct ValueReply {
  Value value;
  // Every String of the value was checked to be well-formed UTF-8 as it was made (the JSON
  // reader checks each one it reads), so that the codec need not check them again.
  bool stringsChecked = false;
};

// A direct parameter that the host unpacked while it parsed the parameter's source text, with no
// descriptor tree in between: its Value, or nothing when no Value can hold what the text spells.
struct UnpackedParameter {
  std::optional<Value> value;
};

class ValueCodec;

// A command's reply: text (UTF-8), a descriptor sent unchanged, or a Value packed as it goes.
using ScriptResult = std::variant<std::string, Descriptor, ValueReply>;

// How a command ended in its failure: the exit status that tells a caller who asked for one
// (--fail) what failed, such as 65 (EX_DATAERR) for data that could not be read; the kind, the
// last part of the name a bus caller sees it under ("NotJSON"); and the reason, one line for a
// person, as the command line says it ("the server answered 404 Not Found").
struct CommandFailure {
  int status;
  std::string_view kind;
  std::string reason;
};

// One line of a parameter given one value a line: its value, or none for a line that holds none
// (a blank line, or one that the host refused and has said why of).
struct StreamedValue {
  std::optional<Descriptor> value;
};

// The direct parameter as it arrives, for a command that reads a long input while it comes in
// (the command line's standard input or FILE): pieces of its text, or its values one a line.
// Each call blocks until there is more, and what it gives stays valid until the next call.
class StreamedParameter {
 public:
  virtual ~StreamedParameter() = default;
  // The next piece of the text (never empty); nothing at its end.
  virtual std::optional<std::string_view> nextText() = 0;
  // The next line of a parameter given one value a line; nothing at its end.
  virtual std::optional<StreamedValue> nextValue() = 0;
};

// Where a command whose reply is a list puts each element as soon as it is made, for a host that
// prints them so (one a line); a command given one replies with the empty text when it is done.
class ReplyElements {
 public:
  virtual ~ReplyElements() = default;
  virtual void element(const ScriptResult& element) = 0;
  // Lets the elements made so far go now, before a log line that follows them.
  virtual void flush() = 0;
  // Whether elements still go anywhere; once not (the reader of the replies has gone), a
  // command may stop making them, and has nothing more to say of the input left.
  virtual bool accepting() const = 0;
};

// Where a command whose reply is text may write that text piece by piece as it makes it, for a
// host that prints a text reply as it is (the one command of a command line), so that a long
// reply is never held whole. Only a reply that can no longer fail goes there, for what is written
// stays written; a command that wrote its reply there returns the empty text, which the host
// then does not print again.
class ReplyText {
 public:
  virtual ~ReplyText() = default;
  virtual void write(std::string_view piece) = 0;
};

// The reply's nodes into the sink, as the reply's descriptor has them.
void sendReply(const ScriptResult& result, DescriptorSink& sink);
// The reply as a descriptor, for a caller that asks for one.
Descriptor replyDescriptor(const ScriptResult& result);

class ScriptCommand {
 public:
  ScriptCommand() = default;
  ScriptCommand(const ScriptCommand&) = delete;
  ScriptCommand& operator=(const ScriptCommand&) = delete;
  virtual ~ScriptCommand() = default;

  // The descriptor of the script's value, as it arrived; nothing when the script gave none or
  // the host gave it unpacked (a parameter of the form unpackedSourceSyntax).
  const std::optional<Descriptor>& directParameter() const { return directParameter_; }
  // The Value that the codec unpacks from the direct parameter, in whichever form it came;
  // nothing when there is none or no Value can hold it. The parameter goes with it.
  std::optional<Value> takeUnpackedDirectParameter(const ValueCodec& codec);
  // The named arguments under their keys ("subject", ...); one left out has no key.
  const std::map<std::string, Value>& evaluatedArguments() const { return evaluatedArguments_; }

  virtual ScriptResult performDefaultImplementation() = 0;

  // A line for the person who gave the command, such as where its input went wrong: the host
  // writes it on standard error after the command has run. It is neither a log line nor part of
  // the reply.
  void addDiagnostic(std::string line) { diagnostics_.push_back(std::move(line)); }
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }

  // Whether the named argument is there and true (`with compact output`, --compact).
  bool isArgumentTrue(std::string_view key) const;

  // Set by a command that ended in its failure; the first one set stays. For a caller who asked
  // for failures (--fail, an argument of the role reportsFailure) the reply is then the empty
  // reply or the failure itself, whatever the command returned.
  void setFailure(CommandFailure failure) {
    if (!failure_) failure_ = std::move(failure);
  }
  const std::optional<CommandFailure>& failure() const { return failure_; }
  std::optional<int> failureStatus() const {
    return failure_ ? std::optional<int>(failure_->status) : std::nullopt;
  }

  // Set by the host, when it has them, before it performs the command; not owned.
  void setStreamedParameter(StreamedParameter* parameter) { streamedParameter_ = parameter; }
  StreamedParameter* streamedParameter() const { return streamedParameter_; }
  void setReplyElements(ReplyElements* elements) { replyElements_ = elements; }
  ReplyElements* replyElements() const { return replyElements_; }
  void setReplyText(ReplyText* text) { replyText_ = text; }
  ReplyText* replyText() const { return replyText_; }

  // Asked of a command that may wait long (on the network): the host requests a stop when no one
  // waits for the reply any more (its caller left, the service is leaving), and the command
  // then ends as soon as it can, as it ends on a failure.
  const std::stop_token& stopToken() const { return stopToken_; }

  // Set by the host before it performs the command.
  void setStopToken(std::stop_token token) { stopToken_ = std::move(token); }
  void setDirectParameter(std::optional<Descriptor> parameter) {
    directParameter_ = std::move(parameter);
  }
  void setUnpackedDirectParameter(std::optional<UnpackedParameter> parameter) {
    unpackedParameter_ = std::move(parameter);
  }
  void setEvaluatedArguments(std::map<std::string, Value> arguments) {
    evaluatedArguments_ = std::move(arguments);
  }

 protected:
  // Hands the direct parameter over, for a command that has no more use for it once it has read
  // it: a document's descriptor need not outlive its conversion.
  std::optional<Descriptor> takeDirectParameter() { return std::exchange(directParameter_, {}); }

 private:
  std::optional<Descriptor> directParameter_;
  std::optional<UnpackedParameter> unpackedParameter_;
  std::map<std::string, Value> evaluatedArguments_;
  std::vector<std::string> diagnostics_;
  std::optional<CommandFailure> failure_;
  std::stop_token stopToken_;
  StreamedParameter* streamedParameter_ = nullptr;
  ReplyElements* replyElements_ = nullptr;
  ReplyText* replyText_ = nullptr;
};

}  // namespace tarn
