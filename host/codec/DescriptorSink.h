#pragma once
// Whatever takes a descriptor, one node at a time, depth first: a descriptor tree, its text form
// printed straight into an output, a bus message. The codec packs a Value into a sink, so a reply
// goes where it is wanted without a descriptor tree in between unless a tree is what is wanted.
//
//   DescriptorTreeSink tree;
//   tree.openRecord();
//   tree.userField("tags");
//   tree.openList();
//   tree.text("x");
//   tree.closeList();
//   tree.closeRecord();
//   tree.descriptor();                     // {tags:{"x"}}
//   sendDescriptor(tree.descriptor(), printer);   // the same nodes again, into another sink
//
// In a record each field is its key (keywordField or userField) followed by its value. A record's
// user fields come one after the other, where its 'usrf' field stands in the tree.

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/codec/Descriptor.h"

namespace tarn {

class DescriptorSink {
 public:
  virtual ~DescriptorSink() = default;

  virtual void openList() = 0;
  virtual void closeList() = 0;
  virtual void openRecord() = 0;
  virtual void closeRecord() = 0;
  // The key of the open record's next field, whose value comes next.
  virtual void keywordField(FourCharCode keyword) = 0;
  // The label is well-formed UTF-8.
  virtual void userField(std::string_view label) = 0;

  // Well-formed UTF-8.
  virtual void text(std::string_view utf8) = 0;
  // Text that has no UTF-8 form: it holds a lone surrogate.
  virtual void textUnits(std::u16string_view units) = 0;
  virtual void integer(int64_t value) = 0;
  virtual void real(double value) = 0;
  virtual void boolean(bool value) = 0;
  virtual void type(FourCharCode code) = 0;
  virtual void null() = 0;
  virtual void date(std::string_view text) = 0;
};

// Sends the descriptor's nodes to the sink. A 'usrf' field goes as user fields when it can be
// read back as such (one 'usrf' field, a list alternating label text and value), otherwise as
// the keyword field it is.
void sendDescriptor(const Descriptor& descriptor, DescriptorSink& sink);

// Builds the descriptor tree of what it takes.
class DescriptorTreeSink final : public DescriptorSink {
 public:
  // The tree, once its one outer-most node has come whole.
  Descriptor descriptor() const { return descriptor_; }

  void openList() override { open(false); }
  void closeList() override;
  void openRecord() override { open(true); }
  void closeRecord() override;
  void keywordField(FourCharCode keyword) override { levels_.back().keyword = keyword; }
  void userField(std::string_view label) override;
  void text(std::string_view utf8) override { add(builder_.text(utf8)); }
  void textUnits(std::u16string_view units) override { add(builder_.text(units)); }
  void integer(int64_t value) override { add(Descriptor::integer(value)); }
  void real(double value) override { add(Descriptor::real(value)); }
  void boolean(bool value) override { add(Descriptor::boolean(value)); }
  void type(FourCharCode code) override { add(Descriptor::type(code)); }
  void null() override { add(Descriptor::null()); }
  void date(std::string_view text) override { add(builder_.date(text)); }

 private:
  struct Level {
    DescriptorBuilder::Open open;
    bool record;
    // The key of the field whose value comes next: a keyword, or a user label when it has one.
    FourCharCode keyword = 0;
    std::optional<Descriptor> label;
  };

  void open(bool record) { levels_.push_back({builder_.open(), record, 0, std::nullopt}); }
  void add(Descriptor node);

  DescriptorBuilder builder_;
  std::vector<Level> levels_;
  Descriptor descriptor_;
};

}  // namespace tarn
