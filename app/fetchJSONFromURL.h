#pragma once
// The "fetch JSON from" command: GETs the URL of its direct parameter, optionally with Basic
// credentials and after stripping a JSONP-style wrapper, and replies with the JSON read into a
// record or a list. It never fails the script: on failure it logs why and replies "".
//
//   fetchJSONFromURL command;
//   command.setDirectParameter(Descriptor::text("http://127.0.0.1:8080/feed"));
//   command.setEvaluatedArguments({{"CleanFeed", Value::sharedTrue()}});
//   replyDescriptor(command.performDefaultImplementation());   // {title:"it's here"}
//
// Credentials go as "Authorization: Basic ..." only when "userName" and "userPassword" are both
// non-empty texts; their UTF-8 bytes are encoded, so names outside ASCII are sent too. No log
// line or reason holds a secret of the request (the password, that of a URL's user-info part,
// the credentials of a header), even in a body that the server echoes; the reply keeps them.
// "maximumSize" (decimal text, given only by the command line) bounds what the response may
// bring, and four times it what the trees of the fetches being read may take in all; a request
// or a tree past them fails as any failed request or reading does. A stop requested on the
// command's stopToken() ends its request.
//
// With "response" true the reply is the response, whatever its status: {status:404,
// headers:{|content-type|:"text/html"}, value:missing value}, the value as without it (missing
// value for a body that is not JSON). With "lines" true the body holds JSON Lines, and the value
// is the list of their documents (app/JSONReading.h).

#include <chrono>
#include <optional>

#include "host/scripting/CommandRegistry.h"
#include "host/scripting/ScriptCommand.h"

namespace tarn {

class fetchJSONFromURL : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override;

  // Tests only: a shorter time without data than the request's own 10 seconds, so that a silent
  // server fails quickly.
  void setTimeoutIntervalForTesting(std::chrono::milliseconds interval) {
    timeoutForTesting_ = interval;
  }

 private:
  // The response's record as the reply: its one element, when the host takes elements.
  ScriptResult replyWith(Value record);

  std::optional<std::chrono::milliseconds> timeoutForTesting_;
};

// The fetch module's entry (app/CommandClasses.h), by the name tarn loads it by: registers
// fetchJSONFromURL.
inline constexpr const char* fetchModuleEntry = "tarnRegisterFetchCommand";
extern "C" [[gnu::visibility("default")]] CommandModuleEntry tarnRegisterFetchCommand;

}  // namespace tarn
