#pragma once
// The interface of a bus definition as D-Bus introspection XML, made from the scripting
// definition it names: each method with the command's description, each argument with its
// own, as org.gtk.GDBus.DocString annotations (what gdbus-codegen and the doc tools read), the
// options argument listing the named arguments it takes, and the interface's own naming the
// errors that a call asking for failures may get.
//
//   busInterfaceFile(definition);    // the file installed as share/dbus-1/interfaces/NAME.xml
//   busIntrospection(definition);    // what Introspect of the object replies: the interface
//                                    // and the standard ones the object answers
//   busCallSignature(*suite.findCommand("sayHello"));   // "sa{sv}": a text, then its options

#include <string>

#include "host/bus/BusDefinition.h"

namespace tarn {

// "s" for a "text" parameter or result, "v" for any other.
std::string_view busTypeOf(std::string_view sdefType);
// The signature a call of the command's method has: the direct parameter, then a{sv} when the
// command has named arguments. A call may leave the options out.
std::string busCallSignature(const CommandDefinition& command);
// How a named argument is given among the options: "s" for text, "b" for a boolean, "v" (any
// value) otherwise. Each is held to its type as a statement's is (one whose presence counts
// takes any value).
std::string_view busOptionType(const ArgumentDefinition& argument);

// The D-Bus error that a reported failure of the kind is answered with: "INTERFACE.Error.KIND"
// for a kind of the definition's, org.freedesktop.DBus.Error.Failed for any other (a command
// that ended with an exception has none).
std::string busErrorName(const BusDefinition& definition, std::string_view kind);

std::string busInterfaceFile(const BusDefinition& definition);
std::string busIntrospection(const BusDefinition& definition);

}  // namespace tarn
