/*
 * Describes tarn's command line as constant tables and a few callbacks, which the scripting host
 * reaches through commandLineDefinition(). A row of commands ties a command word to a command
 * class, a help text and an argument table, and busService does the like for the bus service.
 * Control comes back here at three points: byteCount checks and rewrites the text of --max-size,
 * runBus loads the bus module and enters it, and hintFor turns the outcome of a run into advice on
 * what was probably meant. The tables stay constant once built.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>

#include "JSON3/TarnJsonParser.h"
#include "app/BusNames.h"
#include "app/ScriptingDefinition.h"
#include "host/codec/DescriptorText.h"
#include "host/process/ModuleLoading.h"
#include "host/scripting/ScriptingHost.h"
#include "platform/Version.h"

namespace tarn {

namespace {

// A raw literal runs to the first closing parenthesis that a double quote follows directly, so the
// help must not contain that pair. Backslashes and quotes reach the reader as typed here, and the
// line break after the opening parenthesis is part of the text.
constexpr std::string_view mainFooter = R"(
make, read and fetch each send one command to the application and print its reply and a
newline: a text reply as the raw text, any other reply in AppleScript source syntax.

A script sends many commands to one process, one at a time and in order, so that the
application's caches stay warm. Its lines are AppleScript statements in the terms of the
application's dictionary, with literal values; terms may be in any case, and -- or #
starts a comment:
  make JSON from {name:"Ann", tags:{"x", "y"}}
  read JSON from "{\"name\":\"Ann\"}"
  fetch JSON from "https://example.com/a.json" user name "ann" password "pw" with cleaning feed
-e STATEMENT gives one line of the script (repeat it for more), FILE names a script file
(one statement a line), and serve reads statements from standard input and answers each
with one line (see tarn serve --help). -e and FILE print each reply as above; --source
prints each on one line.

Examples:
  tarn make '{name:"Ann", tags:{"x", "y"}}'
  echo '{1, 2.5, missing value}' | tarn make -
  tarn read '{"name":"Ann","tags":[1,2]}'
  TARN_USER_PASSWORD=secret tarn fetch https://example.com/items.json --user-name ann
  tarn -e 'read JSON from "[1,2]"' -e 'make JSON from {a:1}'
  tarn convert.applescript
  printf 'read JSON from "[1,2]"\n' | tarn serve
  tarn help read
  tarn version

fetch and bus load their modules (tarn-fetch.so, tarn-bus.so) from ../lib/tarn/ beside the
tarn executable, by its own path and never from the current folder: a tarn copied elsewhere
(~/bin/tarn) needs that folder beside it too (~/lib/tarn/); make and read need nothing more.

Exit status: 0 whenever the commands ran (a command that fails replies with empty text and
says why in the log), 64 for a usage error, 65 for a VALUE that is not valid source syntax,
for text that is not valid UTF-8, and for a script in which a statement was refused (each
with one line on standard error naming its line and column; the others still run), 74
when a reply could not be written whole (standard output full, closed, a broken pipe;
nothing more runs). With --fail a command that fails exits 65 (data that makes or is no
JSON) or 69 (a failed request, or an HTTP status of 400 or more), and a script stops there;
a statement "with failure reported" fails the same way on its own, its reason on standard
error (or, in serve, as its reply: error "REASON" number 69).
Log lines go to the system log and, unless --quiet, to standard error.
)";

// The limits and error numbers in this text are typed by hand and tied to no constant, so a change
// to how serve behaves has to be carried over here.
constexpr std::string_view serveFooter = R"(
Reads AppleScript statements from standard input, one a line, and runs each as soon as its
line has arrived, one at a time, in this one process. Each statement gets exactly one line
on standard output, flushed at once:
  - its reply in AppleScript source syntax, text quoted and escaped, so that a client can
    read it back: {1, 2} or "{\n  \"a\": 1\n}" (empty text, a failed command, is "");
  - or, for a statement that is not valid, an error line that no reply begins with,
      error "line 2, column 1: expected ..., found 'reed'" number -2740
    with the same text on standard error; serving goes on with the next line.
Blank lines and comment lines get no reply. Log lines go to standard error unless -q.
A line past 256 MiB, or one that memory cannot hold, is answered at once with an error line
(number -2740 or -108) and a log line, and the rest of it is skipped.
Serving ends at the end of input; exit status 0, or 65 when a statement was refused, or 74
when standard input could not be read.

Example:
  $ printf 'read JSON from "[1,2]"\nmake JSON from {a:1}\n' | tarn -q serve
  {1, 2}
  "{\n  \"a\": 1\n}"
)";

// The streaming described for --lines goes with the StreamedForm::valueLines that make's row in
// commands carries; text and row have to change together.
constexpr std::string_view makeFooter = R"(
VALUE is written in AppleScript source syntax: lists {1, 2}, records {name:"Ann",
|first name|:"A"}, text "a \"b\"" (escapes \" \\ \n \r \t), integers -12, reals 1.5 or
1.0E+20, true, false, missing value, null, «class abcd» and date "...". Only a record or a
list makes JSON; anything else replies with empty text. A VALUE that starts with '-' goes
after '--'. With --lines VALUE (or standard input) holds one value a line, as read --lines
prints them, and each is written as one compact line of JSON Lines as soon as its line has
come; a blank line, a value that makes no JSON (logged) and a line that is not source syntax
(refused on standard error: exit status 65) each give an empty line.

Examples:
  $ tarn make '{name:"Ann", tags:{"x", "y"}}'
  {
    "name": "Ann",
    "tags": [
      "x",
      "y"
    ]
  }
  $ tarn -q read --lines app.log | grep 'level:"error"' | tarn -q make --lines - > errors.log
)";

// The argument has two meanings here: JSON text without --lines, a file's name with it. hintFor
// relies on the same split to tell which of the two was mistaken for the other.
constexpr std::string_view readFooter = R"(
TEXT is the JSON itself (to read a file: tarn read - < FILE). It holds one outer-most array
or object, nested at most 32 deep, and only whitespace after it. Objects become records,
arrays lists, true and false booleans, null missing value. Integers that fit 64 bits stay
integers; larger integers and numbers with a fraction or an exponent become
the nearest real (0.0 when too small), and a number beyond the range of a real becomes the
real infinity, printed as «data doub7FF0000000000000» («data doubFFF0000000000000» when
negative). The reply is printed in AppleScript source syntax. Any other text replies with
empty text; the log says why, and one line on standard error says where, as in
at line 2, column 7 (byte 12): line and column counted from 1 in characters (with -q the
reason follows, and a text nested too deep is told the limit).

With --lines the argument names a FILE ('-' or none: standard input) of JSON Lines:
documents one after another, one a line or simply concatenated, each printed on its own
line as soon as it ends, in memory bounded by the largest document. One that is not JSON
gets an empty line and a log line with the line where it starts; reading goes on with the
next line (with --fail the exit status is then 65).

Examples:
  $ tarn read '{"name":"Ann","tags":[1,true,null]}'
  {name:"Ann", tags:{1, true, missing value}}
  $ printf '{"a":1}\n[2]\n' | tarn read --lines
  {a:1}
  {2}
)";

// The K, M and G described for --max-size are the units that byteCount parses, and
// TARN_USER_PASSWORD is named again in the userPassword row of fetchArguments; keep these in step.
constexpr std::string_view fetchFooter = R"(
The password may also come from the environment variable TARN_USER_PASSWORD, so that it
need not stand on a command line. Credentials go only when both name and password are given
and not empty. --clean-feed strips a JSONP-style wrapper such as cb(...) before reading.
A response past --max-size (bytes, or KiB, MiB, GiB with K, M or G: 512K, 16M, 1G), or a
request that lasts more than 5 minutes, fails as any failed request does, with a log line
that names the bound; a --max-size that is no such size is a usage error. A failed fetch
says why in one more line on standard error (also with -q). --body is sent as JSON for a
record or list (Content-Type: application/json), as UTF-8 text for a text, and without
--method as a POST; a header name that is no token, a value with CR, LF or NUL, or more
than 256 fields (64 KiB), is refused before any request. No secret of the request shows in
the log. A redirect that keeps a method's body is followed only within the URL's origin.
--response replies with the response whatever its status, {status:404, headers:{...},
value:...}: the fields in lower case in their order, repeated ones joined by ", " (but
set-cookie, a list), the value missing value for a body that is not JSON. --lines reads the
body as JSON Lines (NDJSON) and prints each document on its own line.

Examples:
  $ tarn fetch https://example.com/items.json --user-name ann --user-password-file ~/.pw
  {items:{1, 2}}
  $ tarn -q --fail fetch https://api.example.com/v1/items --header 'Authorization: Bearer t' \
      --method POST --body '{name:"x"}' --time-limit 30
)";

// serve has no row in commands, so its summary and footer go into the definition on their own.
constexpr std::string_view serveSummary =
    "Run the statements of standard input as they arrive, one reply line each";

constexpr std::string_view busSummary =
    "Serve the three commands on the D-Bus session bus as org.tarn.Tarn1";

// The option keys listed per method are the strings of argumentKey, capitals included (CleanFeed),
// not the spellings of the command line. --queue-limit and --memory-limit are named as busOptions
// spells them.
constexpr std::string_view busFooter = R"(
Owns the name org.tarn.Tarn1 on the session bus, with the object /org/tarn/Tarn1 and its
interface org.tarn.Tarn1 (busctl --user introspect org.tarn.Tarn1 /org/tarn/Tarn1):
  MakeJSONFromRecord(v value, a{sv} options) -> (s json)
        options: compactOutput (b), sortedKeys (b), lines (b), fail (b)
  ReadJSONToRecord(s json, a{sv} options) -> (v value)
        options: lines (b), fail (b)
  FetchJSONFromURL(s url, a{sv} options) -> (v value)
        options: userName (s), userPassword (s), CleanFeed (b; its presence counts),
        headers (a{ss}), method (s), body (any value), timeLimit (a number), lines (b),
        response (b), fail (b)
The options are the named arguments of the command's statement, each optional. With fail
true a failure is the error org.tarn.Tarn1.Error.NotJSON, .RequestFailed or .HTTPStatus,
its message the reason, instead of the empty reply.
Values travel typed: a record as a{sv} in its order, a list as av, text as s, integers as
i or x, reals as d (infinities too), booleans as b, and missing value (JSON null) as the
object path "/". Calls are answered at once by a pool of workers, each reply going to the
caller that asked, and fetches by workers of their own, so that no read or make waits
behind a fetch; a wrongly typed call gets org.freedesktop.DBus.Error.InvalidArgs. A call
that finds every worker busy waits, unless --queue-limit calls wait already or the
service's memory has passed --memory-limit: it then gets
org.freedesktop.DBus.Error.LimitsExceeded at once. A caller that leaves the bus takes its
calls with it: a fetch of its is stopped. No unix fd is taken.
An installed tarn is started by the bus on the first call (its activation file is
share/dbus-1/services/org.tarn.Tarn1.service). The service leaves the bus after the quiet
period without a call, and on SIGTERM or SIGINT: it stops the fetches in flight, answers
the calls that reached it within 3 seconds (one not begun by then gets
org.freedesktop.DBus.Error.NoServer) and leaves; a second signal leaves at once.
Exit status 0; 69 when there is no session bus, another service owns the name, or the
bus connection is lost; 71 when no thread can be started for the workers.

Example:
  $ gdbus call --session --dest org.tarn.Tarn1 --object-path /org/tarn/Tarn1 \
      --method org.tarn.Tarn1.ReadJSONToRecord '[1,null]'
  (<[<1>, <objectpath '/'>]>,)
)";

// The order of the rows is a contract with runBus, which picks the values up by position: 0 the
// quiet period, 1 the workers, 2 the queue limit, 3 the memory limit. The numbers that close a row
// are the default, the lowest and the highest value, as 8, 1 and 256 for --workers. The default
// stands in the help text too, so it has to be changed in both places.
constexpr CommandLineServiceOption busOptions[] = {
    {"--quiet-period", "SECONDS",
     "Leave the bus after SECONDS without a call (default 300; 0: stay until a signal)", 300, 0,
     604800},
    {"--workers", "N",
     "Answer at most N reads and makes at once, and N fetches beside them (default 8)", 8, 1, 256},
    {"--queue-limit", "N", "Let at most N calls wait for a worker (default 4096)", 4096, 1,
     1048576},
    {"--memory-limit", "MIB",
     "Let no call wait once the service's resident memory passes MIB MiB (default 1024)", 1024, 16,
     1048576},
};

// The service runs in the bus module, which tarn loads for it alone.
int runBus(std::span<const double> values) {
  constexpr ModuleDefinition busModule = {"tarn", TARN_BUS_MODULE, busModuleEntry};
  std::string problem;
  // The entry is found by its name at run time, and a lookup by name cannot check a type: the
  // function in the module must have exactly the signature BusModuleEntry, or the call below is
  // undefined.
  BusModuleEntry* serve = loadModuleEntry<BusModuleEntry>(busModule, problem);
  // A null entry means that the module or its entry could not be had, and problem then holds the
  // reason. Nothing of the service has started yet, so reporting and leaving is enough.
  if (!serve) {
    std::cerr << "tarn: cannot load the bus module: " << problem << '\n';
    return exitUnavailable;
  }
  // The values arrive as doubles, and braces refuse a narrowing conversion, hence the explicit
  // casts. The memory limit is given in MiB and handed on in bytes: the default 1024 shifted by 20
  // is 1073741824.
  const BusServiceSettings settings{values[0], unsigned(values[1]), size_t(values[2]),
                                    size_t(values[3]) << 20};
  // The settings live in this frame and go over by pointer, so they are good until serve returns.
  // Its result becomes the result of runBus.
  return serve(&settings);
}

// The options and the function that reads them are paired here, so a row added to busOptions also
// needs its place in runBus.
constexpr CommandLineService busService = {"bus", busSummary, busFooter, busOptions, runBus};

// A statement's `with failure reported` is the command line's --fail, the host's own option.
constexpr CommandLineArgument failureReported = {argumentKey::fail, "", "", "", ""};

// The keys are what the command sees; the option spellings are for the command line alone. An
// empty third member marks a flag that takes no value, as in all the rows here. The last text is
// the wording of the same argument in a script statement.
constexpr CommandLineArgument makeArguments[] = {
    {argumentKey::compactOutput, "--compact", "", "Write the JSON on one line, without indentation",
     "compact output"},
    {argumentKey::sortedKeys, "--sort-keys", "",
     "Write each record's members in the order of their keys", "sorted keys"},
    {argumentKey::lines, "--lines", "",
     "JSON Lines: VALUE holds one value a line, each written as one compact line as it comes",
     "lines"},
    failureReported,
};

constexpr CommandLineArgument readArguments[] = {
    {argumentKey::lines, "--lines", "",
     "JSON Lines: read the documents of FILE one after another, printing each as it ends", "lines"},
    failureReported,
};

// --max-size: a whole number of bytes from 1 to the largest a fetch takes, or of KiB, MiB or GiB
// with K, M or G after it; the command takes it as its decimal digits.
std::string byteCount(std::string& text) {
  // A unit's place in this string gives its shift below, so the order matters: K at 0 gives 10
  // bits, M at 1 gives 20, G at 2 gives 30.
  constexpr std::string_view units = "KMG";
  std::string_view digits = text;
  // An empty text has no last character to look at, so it is tested first. Folding to upper case
  // lets 512k pass as 512K, and the cast to unsigned char keeps toupper defined for bytes above
  // 127.
  const size_t unit = digits.empty() ? std::string_view::npos
                                     : units.find(char(std::toupper((unsigned char)digits.back())));
  if (unit != std::string_view::npos) digits.remove_suffix(1);
  const int shift = unit == std::string_view::npos ? 0 : 10 * int(unit + 1);
  uint64_t number = 0;
  // from_chars takes no leading space and no sign for an unsigned number, and it reports a number
  // too large for 64 bits instead of wrapping.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The end must be reached, which refuses 12x and 1.5M, and a lone K leaves no digits. The limit
  // is shifted down rather than the number up, because a large number shifted first could overflow
  // and slip under the limit.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      number == 0 || number > (largestMaximumSize >> shift))
    return "expected a number of bytes from 1 to " + std::to_string(largestMaximumSize) +
           ", or of K, M or G (KiB, MiB, GiB), found " + (text.empty() ? "nothing" : text);
  // The text is replaced by plain decimal digits: 512K becomes 512 shifted by 10, so 524288. A
  // refused text is left as it was, and the empty string returned here is the sign of acceptance.
  text = std::to_string(number << shift);
  return "";
}

// The members are positional, so rows that need a ParameterForm fill the file option, its help and
// the environment variable before it with empty braces. Just the --max-size row goes one further
// and names a function, byteCount, that checks the text and rewrites it. The body and the time
// limit are read as source syntax, so that a record or a number keeps its type.
constexpr CommandLineArgument fetchArguments[] = {
    {argumentKey::userName, "--user-name", "NAME", "User name for HTTP Basic authentication",
     "the user name"},
    {argumentKey::userPassword, "--user-password", "PASSWORD",
     "Password for HTTP Basic authentication", "the password", "--user-password-file",
     "Read the password from FILE (instead of --user-password)", "TARN_USER_PASSWORD"},
    {argumentKey::cleanFeed, "--clean-feed", "",
     "Strip a JSONP-style wrapper and unescape \\' before reading", "cleaning feed"},
    {argumentKey::headers,
     "--header",
     "'NAME: VALUE'",
     "A header field to send; repeat it for more",
     "a header",
     {},
     {},
     {},
     ParameterForm::fields},
    {argumentKey::method, "--method", "NAME", "GET (the default), POST, PUT, PATCH, DELETE or HEAD",
     "the method"},
    {argumentKey::body,
     "--body",
     "VALUE",
     "Send VALUE (source syntax): a record or list as JSON, text as is",
     "the body",
     {},
     {},
     {},
     ParameterForm::sourceSyntax},
    {argumentKey::timeLimit,
     "--time-limit",
     "SECONDS",
     "Fail after SECONDS without data (default 10)",
     "the time limit",
     {},
     {},
     {},
     ParameterForm::sourceSyntax},
    {argumentKey::maximumSize,
     "--max-size",
     "BYTES",
     "At most BYTES of the response, sent and decoded (default 256M)",
     "the maximum size",
     {},
     {},
     {},
     ParameterForm::text,
     byteCount},
    {argumentKey::lines, "--lines", "", "JSON Lines (NDJSON): each document on its own line",
     "lines"},
    {argumentKey::response, "--response", "",
     "Reply with the response, {status:, headers:, value:}, whatever its status", "response"},
    failureReported,
};

// hintFor compares the outcome's command with the literal words make, read and fetch, so renaming
// a row here silently turns its hints off. read is the one row whose argument ends in false, in
// line with its help, which lets the argument be left out. fetch gives no StreamedForm and keeps
// the default, although it has --lines among its arguments.
constexpr CommandLineCommand commands[] = {
    {"make",
     className::makeJSONFromRecord,
     "Turn a record or list into pretty-printed JSON text (\"make JSON from\")",
     makeFooter,
     {"VALUE",
      "The value in AppleScript source syntax; '-' reads it from standard input (with --lines "
      "one value a line)",
      ParameterForm::unpackedSourceSyntax, true},
     makeArguments,
     StreamedForm::valueLines},
    {"read",
     className::readJSONToRecord,
     "Turn JSON text into a record or list (\"read JSON from\")",
     readFooter,
     {"TEXT", "The JSON text; '-' or none reads standard input (with --lines: a FILE)",
      ParameterForm::text, false},
     readArguments,
     StreamedForm::fileText},
    {"fetch",
     className::fetchJSONFromURL,
     "Fetch JSON over HTTP as a record or list (\"fetch JSON from\")",
     fetchFooter,
     {"URL", "The http or https URL", ParameterForm::text, true},
     fetchArguments},
};

// Parses the whole text and drops the value, which costs as much as reading it. hintFor therefore
// asks this after its cheaper tests have passed.
bool isJSON(std::string_view text) { return TarnJsonParser().objectWithString(text).has_value(); }

bool namesFile(std::string_view argument) {
  std::error_code unknown;
  // The overload with an error code returns false where the other would throw, for instance when
  // the argument is a long JSON text that the system refuses as a path. Directories and pipes give
  // false as well; a relative name counts from the current folder.
  return std::filesystem::is_regular_file(argument, unknown);
}

// A word with a path's slash or a file name's extension ("items.json", "./feed"), and nothing
// JSON text would hold: the name of a file that is not there, most likely.
bool looksLikeFileName(std::string_view argument) {
  // The colon in this set also rules out URLs, and the quotes and brackets rule out broken JSON
  // such as {"a":1.5, whose dot would otherwise be looked at below.
  if (argument.empty() || argument.find_first_of(" \t\r\n{}[]\":,") != std::string_view::npos)
    return false;
  const size_t dot = argument.rfind('.');
  // A letter must follow the last dot, so items.json has an extension while 2.5 has none. The size
  // test comes before the index, since a word such as feed. ends at its dot.
  const bool extension = dot != std::string_view::npos && dot + 1 < argument.size() &&
                         std::isalpha(static_cast<unsigned char>(argument[dot + 1]));
  return extension || argument.find('/') != std::string_view::npos;
}

// A script's first character, past whitespace, opens a JSON document; no statement starts so.
bool startsAsJSON(std::string_view script) {
  const size_t first = script.find_first_not_of(" \t\r\n");
  // Text that is empty or all whitespace gives npos, which has to be ruled out before the index.
  // hintFor puts the argument of read --lines through the same test.
  return first != std::string_view::npos && (script[first] == '{' || script[first] == '[');
}

// What of JSON's spelling stands in source text where source syntax has its own, outside text
// and bars: a '[' of a list or a quote of text, whichever comes first; nothing otherwise.
std::optional<std::string> jsonHabitIn(std::string_view source) {
  // Holds the character that will end the current text or label, and 0 outside both. Remembering
  // which one it is keeps a bar inside text, or a quote inside a label, from ending it.
  char closing = 0;  // '"' inside text, '|' inside a label
  for (size_t at = 0; at < source.size(); ++at) {
    const char c = source[at];
    if (closing) {
      // A backslash takes the next character with it, so an escaped quote does not end the text
      // and expose a bracket behind it. A backslash at the very end moves the index past the size,
      // and the loop stops.
      if (c == '\\')
        ++at;
      else if (c == closing)
        closing = 0;
    } else if (c == '"' || c == '|') {
      closing = c;
    } else if (c == '[') {
      // In {a:"[x]", b:[1]} the bracket at index 4 is inside text and passed over; the one at
      // index 12 is reached with closing at 0 and gives this hint.
      return "VALUE is AppleScript syntax, whose lists are {1, 2}, not [1, 2]";
    } else if (c == '\'') {
      return "VALUE is AppleScript syntax, whose text takes double quotes: \"x\", not 'x'";
    }
  }
  // Reached also when a text or label is never closed, since the rest of the source then counts as
  // its inside.
  return std::nullopt;
}

// A statement of the script that gives read JSON in place of the quoted text it takes.
std::optional<std::string> unquotedJsonStatementIn(std::string_view script) {
  // Compiled once, at the first call, and shared by later ones. Case is ignored because a
  // statement's terms may be in any case. The group must begin with a bracket or brace, so a
  // statement that already quotes its JSON does not match; it is lazy, so that blanks at the end
  // of the line stay out of it.
  static const std::regex unquoted(R"(^[ \t]*read[ \t]+JSON[ \t]+from[ \t]*([\[{].*?)[ \t]*$)",
                                   std::regex::icase);
  // The match holds pointers into the script rather than copies, which is why the captured text is
  // copied out with str() before it is used.
  std::cmatch match;
  for (size_t start = 0; start < script.size();) {
    // The last line may have no line break; find then gives npos, and min brings it down to the
    // script's size.
    const size_t end = std::min(script.find('\n', start), script.size());
    // The whole line has to match, and the first such line decides the hint. The JSON goes through
    // descriptorText, so the user sees the statement with its text quoted and escaped, ready to
    // paste.
    if (std::regex_match(script.data() + start, script.data() + end, match, unquoted))
      return "read JSON from takes the JSON as quoted text: read JSON from " +
             descriptorText(*Descriptor::text(match[1].str()));
    // Steps over the line break. After a last line without one, start becomes the size plus one,
    // which ends the loop just as well.
    start = end + 1;
  }
  return std::nullopt;
}

// curl's spelling of what fetch spells otherwise.
std::optional<std::string> curlHabit(std::string_view option) {
  // The option is compared whole, so a value written onto it, as in -HAccept, gets no hint.
  if (option == "-H") return "fetch sends a header field with --header 'NAME: VALUE' (curl's -H)";
  if (option == "-d" || option == "--data")
    return "fetch sends a body with --body VALUE, in AppleScript syntax as --body '{a:1}' (curl's "
           "--data)";
  return std::nullopt;
}

// The slips of a first try: a file's name where its text belongs (or JSON text where the file of
// JSON Lines belongs), JSON where source syntax belongs (or its lists and quotes), a JSON file
// run as a script, JSON unquoted in a statement, curl's options.
std::optional<std::string> hintFor(const CommandLineOutcome& outcome) {
  // A std::string of its own, because the messages below are joined with +, which a string_view
  // does not offer.
  const std::string argument(outcome.argument);
  const bool refused = outcome.status == exitDataError;
  // With --lines the argument of read is a file's name, so the hints for a name given as text must
  // not apply there.
  const bool readsText = outcome.command == "read" && !outcome.streamed;
  // This comes before the test on looks below, whose message says that there is no such file. An
  // argument that is valid JSON gets neither hint, even if a file bears that name.
  if (readsText && namesFile(argument) && !isJSON(argument))
    return "to read the file: tarn read - < " + argument;
  // The opposite slip: JSON text where --lines wants a file. It is told by a usage error together
  // with an argument that opens with a brace or bracket.
  if (outcome.command == "read" && outcome.streamed && outcome.status == exitUsage &&
      startsAsJSON(argument))
    return "with --lines, read takes a FILE; to read text: printf '%s\\n' TEXT | tarn read "
           "--lines";
  if (readsText && looksLikeFileName(argument) && !isJSON(argument))
    return "TEXT is JSON, not a file's name (and there is no file " + argument +
           "); to read a file: tarn read - < FILE";
  // A VALUE that is JSON as a whole, such as [1, 2], is sent to tarn read. This must precede
  // jsonHabitIn, which would see the same bracket and advise on list syntax instead.
  if (outcome.command == "make" && refused && isJSON(outcome.refusedText))
    return "VALUE is AppleScript syntax: {a:1}; to turn JSON into a record use tarn read";
  if (outcome.command == "make" && refused) return jsonHabitIn(outcome.refusedText);
  // An empty command stands for a script. The message begins with the file's name, so statements
  // that came without one skip this hint and go on to the next.
  if (outcome.command.empty() && refused && !argument.empty() && startsAsJSON(outcome.script))
    return argument + " holds JSON, not statements; to read it: tarn read - < " + argument;
  if (outcome.command.empty() && refused) return unquotedJsonStatementIn(outcome.script);
  // For fetch a usage error is what matters, and the unexpected option, not the argument, is what
  // is looked up.
  if (outcome.command == "fetch" && outcome.status == exitUsage)
    return curlHabit(outcome.unexpected);
  return std::nullopt;
}

}  // namespace

const CommandLineDefinition& commandLineDefinition() {
  // Built at the first call and kept to the end of the program, so the reference stays valid for
  // whoever holds it. Being local, it also avoids calling scriptingDefinition() during static
  // initialization, when the order between source files is not fixed. TARN_VERSION must be a
  // string literal, since it is joined to the text before it at compile time.
  static const CommandLineDefinition definition = {"tarn",
                                                   "tarn " TARN_VERSION,
                                                   "Tarn: JSON commands for AppleScript values.",
                                                   mainFooter,
                                                   serveSummary,
                                                   serveFooter,
                                                   scriptingDefinition(),
                                                   commands,
                                                   hintFor,
                                                   &busService};
  return definition;
}

}  // namespace tarn
