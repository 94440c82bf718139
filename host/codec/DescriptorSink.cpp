/*
 * Walks a descriptor tree depth first into a sink, and builds a tree back from the same calls. In
 * the tree sink an open call pushes a level, and a close call turns the level's gathered nodes
 * into one container and hands it to add(), which places it in the level above or, at the
 * outermost, keeps it as the result. Calls must nest properly: close and key calls use the top
 * level without checking that there is one.
 */
#include "host/codec/DescriptorSink.h"

namespace tarn {

namespace {

// One 'usrf' field holding label text and value pairs: what user labels make.
bool holdsUserFields(const Descriptor& record, const Descriptor& userFields) {
  size_t count = 0;
  // Two 'usrf' fields sent as user fields would come back merged into one, so they go as keyword
  // fields.
  for (const DescriptorField& field : record.fields()) count += field.keyword == userFieldsKeyword;
  if (count != 1 || userFields.typeCode() != descriptorType::list) return false;
  const auto items = userFields.items();
  // An empty list would make no userField() call at all, and the field would be lost.
  if (items.empty() || items.size() % 2 != 0) return false;
  for (size_t i = 0; i < items.size(); i += 2)
    if (!items[i].utf8View()) return false;
  return true;
}

void sendRecord(const Descriptor& record, DescriptorSink& sink) {
  sink.openRecord();
  for (const DescriptorField& field : record.fields()) {
    if (field.keyword == userFieldsKeyword && holdsUserFields(record, field.value)) {
      const auto items = field.value.items();
      for (size_t i = 0; i < items.size(); i += 2) {
        sink.userField(*items[i].utf8View());
        sendDescriptor(items[i + 1], sink);
      }
      continue;
    }
    sink.keywordField(field.keyword);
    sendDescriptor(field.value, sink);
  }
  sink.closeRecord();
}

}  // namespace

void sendDescriptor(const Descriptor& descriptor, DescriptorSink& sink) {
  switch (descriptor.typeCode()) {
    case descriptorType::list:
      sink.openList();
      for (const Descriptor& item : descriptor.items()) sendDescriptor(item, sink);
      sink.closeList();
      return;
    case descriptorType::record: sendRecord(descriptor, sink); return;
    case descriptorType::text:
      if (std::optional<std::string_view> text = descriptor.utf8View())
        sink.text(*text);
      else
        sink.textUnits(descriptor.utf16());
      return;
    case descriptorType::integer32:
    case descriptorType::integer64: sink.integer(descriptor.integer()); return;
    case descriptorType::real: sink.real(descriptor.real()); return;
    case descriptorType::trueValue: sink.boolean(true); return;
    case descriptorType::falseValue: sink.boolean(false); return;
    case descriptorType::type: sink.type(descriptor.typeValue()); return;
    case descriptorType::null: sink.null(); return;
    case descriptorType::date: sink.date(descriptor.dateText()); return;
  }
}

void DescriptorTreeSink::closeList() {
  Descriptor list = builder_.closeList(levels_.back().open);
  // The level goes before add() runs, so that the list lands in its parent.
  levels_.pop_back();
  add(std::move(list));
}

void DescriptorTreeSink::closeRecord() {
  Descriptor record = builder_.closeRecord(levels_.back().open);
  levels_.pop_back();
  add(std::move(record));
}

void DescriptorTreeSink::userField(std::string_view label) {
  levels_.back().label = builder_.text(label);
}

void DescriptorTreeSink::add(Descriptor node) {
  if (levels_.empty()) {
    descriptor_ = builder_.root(node);
    return;
  }
  Level& level = levels_.back();
  if (!level.record) {
    builder_.addItem(std::move(node));
  } else if (level.label) {
    builder_.addUserField(level.open, std::move(*level.label), std::move(node));
    // A moved-from optional still counts as set; without the reset the next keyword field would be
    // added as a user field.
    level.label.reset();
  } else {
    builder_.addField(level.keyword, std::move(node));
  }
}

}  // namespace tarn
