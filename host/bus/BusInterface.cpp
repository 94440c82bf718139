/*
 * Turns a bus definition and its scripting suite into introspection XML by joining strings, from
 * the node down through interface, methods and arguments to their doc annotations. The same type
 * and error-name rules also serve the running service, which checks incoming signatures, words
 * refusals and forms replies with them. So what the XML announces and what the service accepts
 * change together. Nothing is kept between calls.
 */
#include "host/bus/BusInterface.h"

#include "host/text/XmlText.h"

namespace tarn {

namespace {

constexpr std::string_view doctype =
    "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";

// The standard interfaces the object answers besides its own (sd-bus answers Peer itself).
constexpr std::string_view standardInterfaces =
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\"/>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n";

std::string docString(std::string_view indent, std::string_view text) {
  return std::string(indent) + "<annotation name=\"org.gtk.GDBus.DocString\" value=\"" +
         xmlEscaped(text) + "\"/>\n";
}

// Only the name and description are escaped; type and direction go in as they are, so callers pass
// fixed markup-free text such as "a{sv}" and "in".
std::string argument(std::string_view name, std::string_view type, std::string_view direction,
                     std::string_view description) {
  return "      <arg name=\"" + xmlEscaped(name) + "\" type=\"" + std::string(type) +
         "\" direction=\"" + std::string(direction) + "\">\n" + docString("        ", description) +
         "      </arg>\n";
}

// "Named arguments, each optional, by key: language (s): fr or en. shout (b): In capitals. ..."
std::string optionsDescription(const CommandDefinition& command) {
  std::string text = "Named arguments, each optional, by key:";
  for (const ArgumentDefinition& named : command.arguments) {
    text += " " + std::string(named.key) + " (" + std::string(busOptionType(named)) +
            "): " + std::string(named.description);
  }
  return text;
}

// The "in" arguments must stand in the order of busCallSignature, since D-Bus callers build their
// message from them: a "text" parameter with options gives "s", then "a{sv}".
std::string method(const BusMethodDefinition& method, const CommandDefinition& command) {
  std::string xml = "    <method name=\"" + xmlEscaped(method.name) + "\">\n";
  xml += docString("      ", command.description);
  xml += argument(method.parameterName, busTypeOf(command.directParameterType), "in",
                  command.directParameterDescription);
  // The same condition as in busCallSignature; if the two differed, clients would send a signature
  // that the service refuses.
  if (!command.arguments.empty())
    xml += argument(method.optionsName, "a{sv}", "in", optionsDescription(command));
  xml +=
      argument(method.resultName, busTypeOf(command.resultType), "out", command.resultDescription);
  return xml + "    </method>\n";
}

// "Commands ... Errors of a call whose options ask for failures: org.tarn.Tarn1.Error.NotJSON:
// ..."
std::string interfaceDescription(const BusDefinition& definition) {
  std::string text(definition.suite.description);
  if (definition.errors.empty()) return text;
  text += " Errors of a call whose options ask for failures, each with the failure's reason:";
  // Each kind comes from the list that busErrorName searches, so the generic Failed name never
  // appears here.
  for (const BusErrorDefinition& error : definition.errors)
    text += " " + busErrorName(definition, error.kind) + ": " + std::string(error.description);
  return text;
}

std::string interface(const BusDefinition& definition) {
  std::string xml = "  <interface name=\"" + xmlEscaped(definition.interfaceName) + "\">\n";
  xml += docString("    ", interfaceDescription(definition));
  // An entry whose class the suite lacks is left out, just as the service answers a call to it as
  // an unknown method.
  for (const BusMethodDefinition& entry : definition.methods)
    if (const CommandDefinition* command = definition.suite.findCommand(entry.className))
      xml += method(entry, *command);
  return xml + "  </interface>\n";
}

}  // namespace

// The match is exact: "text" gives "s", while "list of text" would give "v".
std::string_view busTypeOf(std::string_view sdefType) { return sdefType == "text" ? "s" : "v"; }

std::string busCallSignature(const CommandDefinition& command) {
  std::string signature(busTypeOf(command.directParameterType));
  if (!command.arguments.empty()) signature += "a{sv}";
  return signature;
}

// Serves descriptions and refusal messages only; on the wire every option is a variant, and
// ArgumentDefinition::take decides whether its value fits.
std::string_view busOptionType(const ArgumentDefinition& argument) {
  if (argument.type == "text") return "s";
  return argument.type == "boolean" ? "b" : "v";
}

// An unlisted kind never becomes part of an error name, so a command's own wording cannot yield a
// name the interface does not announce.
std::string busErrorName(const BusDefinition& definition, std::string_view kind) {
  for (const BusErrorDefinition& error : definition.errors)
    if (error.kind == kind)
      return std::string(definition.interfaceName) + ".Error." + std::string(kind);
  return "org.freedesktop.DBus.Error.Failed";
}

std::string busInterfaceFile(const BusDefinition& definition) {
  return std::string(doctype) + "<node>\n" + interface(definition) + "</node>\n";
}

std::string busIntrospection(const BusDefinition& definition) {
  return std::string(doctype) + "<node>\n" + interface(definition) +
         std::string(standardInterfaces) + "</node>\n";
}

}  // namespace tarn
