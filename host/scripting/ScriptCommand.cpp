/*
 * Sends a command's reply as descriptor nodes into a sink, or collects the same nodes into a tree,
 * and reads a command's parameters.
 */
#include "host/scripting/ScriptCommand.h"

#include "host/codec/ValueCodec.h"

namespace tarn {

void sendReply(const ScriptResult& result, DescriptorSink& sink) {
  // The last branch's std::get throws for anything but a ValueReply, so a new ScriptResult
  // alternative needs its own test before it.
  if (const auto* text = std::get_if<std::string>(&result))
    sink.text(*text);
  else if (const auto* descriptor = std::get_if<Descriptor>(&result))
    sendDescriptor(*descriptor, sink);
  else if (const auto& reply = std::get<ValueReply>(result); reply.stringsChecked)
    ValueCodec().pack(reply.value, sink, ValueCodec::Strings::checkedAlready);
  else
    ValueCodec().pack(reply.value, sink);
}

std::optional<Value> ScriptCommand::takeUnpackedDirectParameter(const ValueCodec& codec) {
  // An UnpackedParameter holding no value still returns here, as nothing, without trying the
  // descriptor.
  if (std::optional<UnpackedParameter> unpacked = std::exchange(unpackedParameter_, {}))
    return std::move(unpacked->value);
  if (std::optional<Descriptor> parameter = takeDirectParameter()) return codec.unpack(*parameter);
  return std::nullopt;
}

bool ScriptCommand::isArgumentTrue(std::string_view key) const {
  auto found = evaluatedArguments_.find(std::string(key));
  // An argument left out counts as not true.
  return found != evaluatedArguments_.end() && found->second.isSharedTrue();
}

Descriptor replyDescriptor(const ScriptResult& result) {
  // Copied directly, with no tree rebuilt through the sink.
  if (const auto* descriptor = std::get_if<Descriptor>(&result)) return *descriptor;
  DescriptorTreeSink tree;
  sendReply(result, tree);
  return tree.descriptor();
}

}  // namespace tarn
