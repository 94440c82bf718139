#pragma once
// A script's date as the value codec unpacks it: a kind of value that the JSON writer does not
// support, so a record holding one fails with "JSON serialisation not supported for Date".
//
//   Value when = Value::other(new DateObject("Monday, 1 January 2024 at 00:00:00"));
//   when.className();     // "Date"
//   when.description();   // date "Monday, 1 January 2024 at 00:00:00"

#include <string>

#include "values/Value.h"

namespace tarn {

class DateObject : public OtherObject {
 public:
  explicit DateObject(std::string text) : text_(std::move(text)) {}

  // The date as the script wrote it.
  const std::string& text() const { return text_; }

  std::string className() const override { return "Date"; }
  std::string description() const override;
  bool equals(const OtherObject& other) const override;

 private:
  std::string text_;
};

}  // namespace tarn
