/*
 * Builds the scripting dictionary as compile-time tables, from the small parts up: argument and
 * variant tables go into the commands table, and that into the suite. Each table must stand above
 * the one that names it. Two functions give the rest of the program its way in, one to the whole
 * suite and one to a single command by its class name. The tables are constants of static storage,
 * so what these functions hand out stays valid for the whole run.
 */
#include "app/ScriptingDefinition.h"

#include "app/RequestOptions.h"

namespace tarn {

namespace {

// Serves as the suite's own code and as the first code of each command, so a change here changes
// all of them.
constexpr FourCharCode suiteCode = fourCharCode("Tarn");

// One code for the term "lines" in all three argument tables, which also share its key and role.
constexpr FourCharCode linesCode = fourCharCode("Lins");

// Every command's last argument.
constexpr ArgumentDefinition failureReported = {
    "failure reported",
    fourCharCode("Flrp"),
    argumentKey::fail,
    "boolean",
    "Make a failure an error with its reason and number, instead of the empty reply.",
    nullptr,
    false,
    ArgumentRole::reportsFailure};

// The command inverts compact output into the writer's human-readable setting, so leaving it out
// gives indented text. With lines, elements are written compact whatever it says, while sorted
// keys still applies.
constexpr ArgumentDefinition makeArguments[] = {
    {"compact output", fourCharCode("Cmpo"), argumentKey::compactOutput, "boolean",
     "Write the JSON on one line, without indentation."},
    {"sorted keys", fourCharCode("Srtk"), argumentKey::sortedKeys, "boolean",
     "Write each record's members in the order of their keys."},
    {"lines", linesCode, argumentKey::lines, "boolean",
     "Write a list as JSON Lines: each element as one compact document, a line each.", nullptr,
     false, ArgumentRole::streamsElements},
    failureReported,
};

constexpr ArgumentDefinition readArguments[] = {
    {"lines", linesCode, argumentKey::lines, "boolean",
     "Read JSON Lines, documents one after another: a list of their values, with empty text "
     "for each that is not JSON.",
     nullptr, false, ArgumentRole::streamsElements},
    failureReported,
};

// User name and password count only as a pair: either one alone sends no credentials. For cleaning
// feed the command tests whether the key is there, so a false value that reaches it still cleans.
constexpr ArgumentDefinition fetchArguments[] = {
    {"user name", fourCharCode("Usnm"), argumentKey::userName, "text",
     "The user name for HTTP Basic authentication."},
    {"password", fourCharCode("Pswd"), argumentKey::userPassword, "text",
     "The password for HTTP Basic authentication."},
    {"cleaning feed", fourCharCode("Clnf"), argumentKey::cleanFeed, "boolean",
     "Strip a JSONP-style wrapper before reading; only its presence counts.", nullptr, true},
    {"headers", fourCharCode("Hdrs"), argumentKey::headers, "record",
     "Header fields to send, a record of texts such as {|Authorization|:\"Bearer t\"}.",
     checkHeaders},
    {"method", fourCharCode("Mthd"), argumentKey::method, "text",
     "The HTTP method: GET (the default), POST, PUT, PATCH, DELETE or HEAD.", checkMethod},
    {"body", fourCharCode("Body"), argumentKey::body, "any",
     "What the request sends: a record or list as its JSON, a text as it is.", checkBody},
    {"time limit", fourCharCode("Tmlm"), argumentKey::timeLimit, "number",
     "The seconds without data after which the request fails (10 unless given).", checkTimeLimit},
    {"lines", linesCode, argumentKey::lines, "boolean",
     "Read the response as JSON Lines (NDJSON): a list of its documents' values.", nullptr, false,
     ArgumentRole::streamsElements},
    {"response", fourCharCode("Rspn"), argumentKey::response, "boolean",
     "Reply with the response, {status:200, headers:{...}, value:...}, whatever its status."},
    failureReported,
};

// The variant has a term and code of its own but no class: it names the key that
// makeJSONFromRecord tests to write JSON Lines.
constexpr CommandVariant makeVariants[] = {
    {"make JSON lines from", fourCharCode("Mjsl"), argumentKey::lines,
     "Turn a list into JSON Lines: each element as one compact document, a line each."}};
constexpr CommandVariant readVariants[] = {
    {"read JSON lines from", fourCharCode("Rjsl"), argumentKey::lines,
     "Turn JSON Lines, documents one after another, into a list of records and lists."}};
// Cleaning and response combine with lines: the wrapper is stripped before the documents are read,
// and the response record then holds their list.
constexpr CommandVariant fetchVariants[] = {
    {"fetch JSON lines from", fourCharCode("Fjsl"), argumentKey::lines,
     "Fetch JSON Lines (NDJSON) over HTTP and turn them into a list of records and lists."}};

// The first code is the same in each entry, so the second tells the commands apart: Mjsn, Rjsn,
// Fjsn. The class name is the lookup key and must stay unique here.
constexpr CommandDefinition commands[] = {
    {"make JSON from", suiteCode, fourCharCode("Mjsn"), className::makeJSONFromRecord,
     "Turn a record or list into pretty-printed JSON text.", "any",
     "The record or list to write as JSON.", makeArguments, "text",
     "The JSON text, or empty text on failure.", makeVariants},
    {"read JSON from", suiteCode, fourCharCode("Rjsn"), className::readJSONToRecord,
     "Turn JSON text into a record or list.", "text", "The JSON text.", readArguments, "any",
     "A record for an object, a list for an array, or empty text on failure.", readVariants},
    {"fetch JSON from", suiteCode, fourCharCode("Fjsn"), className::fetchJSONFromURL,
     "Fetch JSON over HTTP and turn it into a record or list.", "text", "The URL to fetch.",
     fetchArguments, "any",
     "A record for an object, a list for an array, or empty text on failure.", fetchVariants},
};

constexpr SuiteDefinition suite = {"Tarn Suite", suiteCode, "Commands for working with JSON.",
                                   commands};

}  // namespace

const SuiteDefinition& scriptingDefinition() { return suite; }

// The parameter hides the namespace of the same name, so className here is the text looked up:
// "readJSONToRecord" gives the entry of "read JSON from".
const CommandDefinition* findCommandDefinition(std::string_view className) {
  return suite.findCommand(className);
}

}  // namespace tarn
