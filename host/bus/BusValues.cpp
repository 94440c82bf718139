#include "host/bus/BusValues.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/codec/DescriptorText.h"
#include "host/text/TextEncoding.h"

namespace tarn {

// `contents` matters for arrays and structs alone, and null counts as empty. A struct's contents
// come without their parentheses, so "is" gives "a struct (is)".
std::string busTypeName(char type, const char* contents) {
  switch (type) {
    case SD_BUS_TYPE_BYTE: return "a byte (y)";
    case SD_BUS_TYPE_BOOLEAN: return "a boolean (b)";
    case SD_BUS_TYPE_INT16: return "an int16 (n)";
    case SD_BUS_TYPE_UINT16: return "a uint16 (q)";
    case SD_BUS_TYPE_INT32: return "an int32 (i)";
    case SD_BUS_TYPE_UINT32: return "a uint32 (u)";
    case SD_BUS_TYPE_INT64: return "an int64 (x)";
    case SD_BUS_TYPE_UINT64: return "a uint64 (t)";
    case SD_BUS_TYPE_DOUBLE: return "a double (d)";
    case SD_BUS_TYPE_STRING: return "a string (s)";
    case SD_BUS_TYPE_OBJECT_PATH: return "an object path (o)";
    case SD_BUS_TYPE_SIGNATURE: return "a type signature (g)";
    case SD_BUS_TYPE_UNIX_FD: return "a file descriptor (h)";
    case SD_BUS_TYPE_VARIANT: return "a variant (v)";
  }
  const std::string signature = contents ? contents : "";
  if (type == SD_BUS_TYPE_ARRAY) return "an array (a" + signature + ")";
  if (type == SD_BUS_TYPE_STRUCT) return "a struct (" + signature + ")";
  return std::string("a value of type ") + type;
}

namespace {

// Reads one value of a client's message into a tree, depth first; the path of the value being
// read names the part a refusal is about: value["tags"][2].
class Reader {
 public:
  Reader(sd_bus_message* message, std::string_view what) : message_(message), path_(what) {}

  // value() does the whole walk; root() is applied once, to the outermost node, after every nested
  // part has been built.
  std::optional<Descriptor> read() {
    std::optional<Descriptor> node = value();
    if (!node) return std::nullopt;
    return builder_.root(*node);
  }

  const std::string& problem() const { return problem_; }

 private:
  // Peeking does not consume anything, so each branch still has to read or enter the value itself.
  // The integer types and the refused ones have no case here and fall out of the switch.
  std::optional<Descriptor> value() {
    char type = 0;
    const char* contents = nullptr;
    // Zero means the end of the message or of the current container, a negative result a failure;
    // both are reported as missing.
    if (sd_bus_message_peek_type(message_, &type, &contents) <= 0) return fail("missing");
    switch (type) {
      case SD_BUS_TYPE_VARIANT: return inside(SD_BUS_TYPE_VARIANT, contents);
      case SD_BUS_TYPE_ARRAY:
        // A dictionary is an array of entries on the wire, and ay is an array too, so both are
        // picked out before the general list.
        if (contents[0] == SD_BUS_TYPE_DICT_ENTRY_BEGIN) return record(contents);
        if (contents[0] == SD_BUS_TYPE_BYTE) return bytes();
        return list(SD_BUS_TYPE_ARRAY, contents);
      case SD_BUS_TYPE_STRUCT: return list(SD_BUS_TYPE_STRUCT, contents);
      case SD_BUS_TYPE_STRING: {
        const char* text = nullptr;
        if (sd_bus_message_read_basic(message_, type, &text) < 0) return fail("unreadable");
        return builder_.text(std::string_view(text));
      }
      case SD_BUS_TYPE_BOOLEAN: {
        // sd-bus stores a boolean as an int; a bool here would be too small for what it writes.
        int truth = 0;
        if (sd_bus_message_read_basic(message_, type, &truth) < 0) return fail("unreadable");
        return Descriptor::boolean(truth);
      }
      case SD_BUS_TYPE_DOUBLE: {
        double real = 0;
        if (sd_bus_message_read_basic(message_, type, &real) < 0) return fail("unreadable");
        return Descriptor::real(real);
      }
      case SD_BUS_TYPE_OBJECT_PATH: return missingValue();
    }
    // Nothing from integer() means either a type it does not take or a failed read; a recorded
    // problem tells the two apart.
    if (std::optional<Descriptor> number = integer(type)) return number;
    if (!problem_.empty()) return std::nullopt;
    return fail(busTypeName(type, contents) + " has no value");
  }

  // sd-bus writes as many bytes as the type is wide, so one union can receive any of them,
  // provided that the member read back is the one that matches `type`.
  std::optional<Descriptor> integer(char type) {
    union {
      uint8_t byte;
      int16_t int16;
      uint16_t uint16;
      int32_t int32;
      uint32_t uint32;
      int64_t int64;
      uint64_t uint64;
    } number;
    switch (type) {
      case SD_BUS_TYPE_BYTE:
      case SD_BUS_TYPE_INT16:
      case SD_BUS_TYPE_UINT16:
      case SD_BUS_TYPE_INT32:
      case SD_BUS_TYPE_UINT32:
      case SD_BUS_TYPE_INT64:
      case SD_BUS_TYPE_UINT64: break;
      default: return std::nullopt;
    }
    if (sd_bus_message_read_basic(message_, type, &number) < 0) return fail("unreadable");
    switch (type) {
      case SD_BUS_TYPE_BYTE: return Descriptor::integer(number.byte);
      case SD_BUS_TYPE_INT16: return Descriptor::integer(number.int16);
      case SD_BUS_TYPE_UINT16: return Descriptor::integer(number.uint16);
      case SD_BUS_TYPE_INT32: return Descriptor::integer(number.int32);
      case SD_BUS_TYPE_UINT32: return Descriptor::integer(number.uint32);
      case SD_BUS_TYPE_INT64: return Descriptor::integer(number.int64);
    }
    // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a real,
    // since the cast below would not keep its value.
    if (number.uint64 > uint64_t(INT64_MAX)) return Descriptor::real(double(number.uint64));
    return Descriptor::integer(int64_t(number.uint64));
  }

  std::optional<Descriptor> missingValue() {
    const char* path = nullptr;
    if (sd_bus_message_read_basic(message_, SD_BUS_TYPE_OBJECT_PATH, &path) < 0)
      return fail("unreadable");
    if (std::strcmp(path, "/") != 0)
      return fail("the object path " + std::string(path) +
                  " has no value (only \"/\" has: missing value)");
    return Descriptor::missingValue();
  }

  // ay: UTF-8 text, which may hold U+0000.
  std::optional<Descriptor> bytes() {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(message_, SD_BUS_TYPE_BYTE, &data, &size) < 0)
      return fail("unreadable");
    const std::string_view text(static_cast<const char*>(data), size);
    if (const std::optional<std::string> place = whereNotUTF8(text))
      return fail("bytes (ay) are read as UTF-8 text, and these are not (" + *place + ")");
    return builder_.text(text);
  }

  // Adds nothing to the path, so a refusal inside a variant names the place where the variant
  // stands. The container is left only after its value was read in full.
  std::optional<Descriptor> inside(char type, const char* contents) {
    if (sd_bus_message_enter_container(message_, type, contents) < 0) return fail("unreadable");
    std::optional<Descriptor> inner = value();
    if (inner && sd_bus_message_exit_container(message_) < 0) return fail("unreadable");
    return inner;
  }

  std::optional<Descriptor> list(char type, const char* contents) {
    if (sd_bus_message_enter_container(message_, type, contents) < 0) return fail("unreadable");
    const DescriptorBuilder::Open open = builder_.open();
    const size_t pathLength = path_.size();
    // An empty array is at its end at once and gives an empty list. A negative result ends the
    // loop as well.
    for (size_t index = 0; sd_bus_message_at_end(message_, false) == 0; ++index) {
      path_ += "[" + std::to_string(index) + "]";
      std::optional<Descriptor> item = value();
      if (!item) return std::nullopt;
      builder_.addItem(std::move(*item));
      // Cuts the index off again, so that the item after value["tags"][2] is value["tags"][3] and
      // not value["tags"][2][3].
      path_.resize(pathLength);
    }
    if (sd_bus_message_exit_container(message_) < 0) return fail("unreadable");
    return builder_.closeList(open);
  }

  // a{s*}: a record of user labels, in the dictionary's order.
  std::optional<Descriptor> record(const char* contents) {
    // `contents` looks like "{sv}": the brace comes first, then the key's type.
    if (contents[1] != SD_BUS_TYPE_STRING)
      return fail("a dictionary keyed by " + busTypeName(contents[1], nullptr) +
                  " has no value: a record's labels are strings (a{sv})");
    if (sd_bus_message_enter_container(message_, SD_BUS_TYPE_ARRAY, contents) < 0)
      return fail("unreadable");
    // Entering an entry takes its signature without the braces: "{sv}" gives "sv", "{sa{sv}}"
    // gives "sa{sv}".
    const std::string entry(contents + 1, std::strlen(contents) - 2);
    DescriptorBuilder::Open open = builder_.open();
    const size_t pathLength = path_.size();
    while (sd_bus_message_at_end(message_, false) == 0) {
      const char* label = nullptr;
      if (sd_bus_message_enter_container(message_, SD_BUS_TYPE_DICT_ENTRY, entry.c_str()) < 0 ||
          sd_bus_message_read_basic(message_, SD_BUS_TYPE_STRING, &label) < 0)
        return fail("unreadable");
      path_ += "[\"" + std::string(label) + "\"]";
      Descriptor labelText = builder_.text(std::string_view(label));
      std::optional<Descriptor> member = value();
      if (!member) return std::nullopt;
      builder_.addUserField(open, std::move(labelText), std::move(*member));
      path_.resize(pathLength);
      if (sd_bus_message_exit_container(message_) < 0) return fail("unreadable");
    }
    if (sd_bus_message_exit_container(message_) < 0) return fail("unreadable");
    return builder_.closeRecord(open);
  }

  // Keeps the first reason alone, since that one was made while path_ still named the part at
  // fault. The nullopt lets a caller refuse and return in one statement.
  std::nullopt_t fail(const std::string& why) {
    if (problem_.empty()) problem_ = path_ + ": " + why;
    return std::nullopt;
  }

  sd_bus_message* message_;
  // Starts as the argument's name; list() and record() lengthen it for each part and cut it back
  // after a successful one.
  std::string path_;
  std::string problem_;
  DescriptorBuilder builder_;
};

// Writes what it takes into a message, every value as a variant: a reply goes from the command's
// Value (or descriptor, or text) straight into the bus message. The first failure stops it.
class BusMessageSink final : public DescriptorSink {
 public:
  explicit BusMessageSink(sd_bus_message* message) : message_(message) {}

  int status() const { return status_; }

  void openList() override { open("av", "v", false); }
  void closeList() override { close(); }
  void openRecord() override { open("a{sv}", "{sv}", true); }
  void closeRecord() override { close(); }
  // Keyword fields, which no client's record has, go under their source text.
  void keywordField(FourCharCode keyword) override {
    userField(descriptorText(Descriptor::type(keyword)));
  }
  // Dictionary entries are aligned to 8 bytes. The entry stays open after its label, because the
  // value that follows belongs in it; entryOpen tells closeValue() to end it.
  void userField(std::string_view label) override {
    advance(8, 0);
    if (openContainer(SD_BUS_TYPE_DICT_ENTRY, "sv")) appendString(label);
    levels_.back().entryOpen = true;
  }

  // An s ends at a NUL and so cannot carry one. The ay form counts a four-byte length and then the
  // bytes, with no terminator.
  void text(std::string_view utf8) override {
    if (utf8.find('\0') == std::string_view::npos) {
      if (openVariant("s")) appendString(utf8);
    } else if (openVariant("ay")) {
      advance(4, 4 + utf8.size());
      if (status_ >= 0)
        keep(sd_bus_message_append_array(message_, SD_BUS_TYPE_BYTE, utf8.data(), utf8.size()));
    }
    closeValue();
  }
  // Text with a lone surrogate, and a date: their source text.
  void textUnits(std::u16string_view units) override {
    text(descriptorText(Descriptor::text(units)));
  }
  // `this->` is needed because the parameter hides the method of the same name.
  void date(std::string_view text) override { this->text(descriptorText(Descriptor::date(text))); }
  void integer(int64_t value) override {
    // 2147483647 travels as i, 2147483648 as x.
    if (value >= INT32_MIN && value <= INT32_MAX)
      scalar(SD_BUS_TYPE_INT32, int32_t(value));
    else
      scalar(SD_BUS_TYPE_INT64, value);
  }
  void real(double value) override { scalar(SD_BUS_TYPE_DOUBLE, value); }
  // The int gives both the type sd-bus reads for b and the four bytes a D-Bus boolean takes, which
  // scalar() counts by sizeof.
  void boolean(bool value) override { scalar(SD_BUS_TYPE_BOOLEAN, int(value)); }
  void type(FourCharCode code) override {
    if (code == missingValueCode)
      null();
    else
      text(descriptorText(Descriptor::type(code)));
  }
  void null() override {
    if (openVariant("o")) {
      // A four-byte length, then "/" and its NUL.
      advance(4, 4 + 2);
      // For string-like types sd-bus takes the characters' address itself, where scalar() passes
      // the address of the value.
      if (status_ >= 0) keep(sd_bus_message_append_basic(message_, 'o', "/"));
    }
    closeValue();
  }

 private:
  struct Level {
    bool record;
    bool entryOpen = false;
  };

  // The fixed-size types sent here are aligned to their own size, so sizeof serves as both
  // arguments. An int32 at offset 0: the signature "i" takes 3 bytes, padding leads to 4, and the
  // value ends at 8.
  template <typename Scalar>
  void scalar(char type, Scalar value) {
    const char contents[] = {type, '\0'};
    if (openVariant(contents)) {
      advance(sizeof value, sizeof value);
      if (status_ >= 0) keep(sd_bus_message_append_basic(message_, type, &value));
    }
    closeValue();
  }

  // The size is counted first, so that a string past the limits is never appended. A label holding
  // U+0000 ends the reply with -EINVAL from appendBusString().
  void appendString(std::string_view text) {
    advance(4, 4 + text.size() + 1);
    if (status_ >= 0) keep(appendBusString(message_, text));
  }

  // Counts the array's length word and then the padding before its first element, which D-Bus
  // leaves out of the array's length. A record at offset 0: 7 bytes of signature, padding to 8,
  // the length up to 12, padding to 16, where the array starts.
  void open(const char* variant, const char* array, bool record) {
    if (openVariant(variant)) {
      advance(4, 4);
      // the elements start where their alignment puts them: a dictionary entry's is 8
      advance(record ? 8 : 1, 0);
      if (arrayStarts_.empty()) outermostArrayStart_ = offset_;
      arrayStarts_.push_back(offset_);
      openContainer(SD_BUS_TYPE_ARRAY, array);
    }
    // Pushed even when the variant was refused, because the matching close() pops a level
    // unconditionally.
    levels_.push_back({record});
  }

  void close() {
    // The level goes first, so that closeValue() looks at the enclosing one: if this list or
    // record is itself a field's value, that field's entry must end now.
    levels_.pop_back();
    // Can be empty after a failure, when open() recorded no start.
    if (!arrayStarts_.empty()) arrayStarts_.pop_back();
    closeContainer();  // the array
    closeValue();      // its variant
  }

  // A variant's signature goes before its value: its length, the signature and a NUL.
  bool openVariant(const char* contents) {
    advance(1, 1 + std::strlen(contents) + 1);
    return openContainer(SD_BUS_TYPE_VARIANT, contents);
  }

  // Counts the message's bytes as D-Bus lays them out, so that a reply is refused before it
  // passes what the bus carries (busMaximumArrayBytes an array, busMaximumReplyBytes a body):
  // a bus daemon cuts off a peer that sends more.
  void advance(size_t alignment, size_t size) {
    offset_ = (offset_ + alignment - 1) / alignment * alignment + size;
    // Inner arrays lie within the outermost one, so measuring from its start covers them too.
    // Exactly busMaximumArrayBytes still passes.
    const bool arrayTooLong =
        !arrayStarts_.empty() && offset_ - outermostArrayStart_ > busMaximumArrayBytes;
    if (arrayTooLong || offset_ > busMaximumReplyBytes) keep(-E2BIG);
  }

  // Ends the variant of a value just written, and the record's field it was the value of.
  void closeValue() {
    closeContainer();
    if (!levels_.empty() && levels_.back().entryOpen) {
      levels_.back().entryOpen = false;
      closeContainer();
    }
  }

  // A bus takes values nested at most busMaximumDepth containers deep, variants included: a
  // deeper message would cost the service its connection.
  bool openContainer(char type, const char* contents) {
    ++depth_;
    // The 64th container passes and the 65th fails. Records nested 21 deep around a number use 21
    // * 3 + 1 = 64; one more record is refused.
    if (depth_ > busMaximumDepth) keep(-ELOOP);
    if (status_ >= 0) keep(sd_bus_message_open_container(message_, type, contents));
    return status_ >= 0;
  }

  // After a failure nothing is closed, so the message may be left with open containers and cannot
  // be sent as it stands.
  void closeContainer() {
    --depth_;
    if (status_ >= 0) keep(sd_bus_message_close_container(message_));
  }

  // The first error wins, and sd-bus's non-negative results leave the status at 0.
  void keep(int status) {
    if (status_ >= 0 && status < 0) status_ = status;
  }

  sd_bus_message* message_;
  std::vector<Level> levels_;
  // Where the elements of each open array begin; while it is empty, outermostArrayStart_ means
  // nothing.
  std::vector<size_t> arrayStarts_;
  size_t outermostArrayStart_ = 0;
  // Bytes counted so far, padding included, from the first one this sink writes.
  size_t offset_ = 0;
  int depth_ = 0;
  int status_ = 0;
};

}  // namespace

// `problem` is written only on a refusal. The message may then be left inside a container partway
// through the value, so further arguments cannot be read from it as usual.
std::optional<Descriptor> readBusValue(sd_bus_message* message, std::string_view what,
                                       std::string& problem) {
  Reader reader(message, what);
  std::optional<Descriptor> value = reader.read();
  if (!value) problem = reader.problem();
  return value;
}

int appendBusVariant(sd_bus_message* message, const ScriptResult& reply) {
  BusMessageSink sink(message);
  sendReply(reply, sink);
  return sink.status();
}

int appendBusString(sd_bus_message* message, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return -EINVAL;
  if (text.size() > busMaximumReplyBytes) return -E2BIG;
  char* space = nullptr;
  // sd-bus adds room for the terminating NUL itself, so the text need not be terminated and is
  // copied once, straight into the message.
  int status = sd_bus_message_append_string_space(message, text.size(), &space);
  if (status >= 0) std::memcpy(space, text.data(), text.size());
  return status;
}

}  // namespace tarn
