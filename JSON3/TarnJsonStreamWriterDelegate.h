#pragma once
// The protocol of whatever receives the stream writer's output: every fragment, in output order,
// once each, synchronously; the bytes are valid only during the call.
//
//   class Recorder final : public TarnJsonStreamWriterDelegate {
//     void writerAppendBytesLength(TarnJsonStreamWriter&, const char* bytes,
//                                  size_t length) override {
//       fragments.emplace_back(bytes, length);
//     }
//   };

#include <cstddef>

namespace tarn {

class TarnJsonStreamWriter;

class TarnJsonStreamWriterDelegate {
 public:
  virtual void writerAppendBytesLength(TarnJsonStreamWriter& writer, const char* bytes,
                                       size_t length) = 0;

 protected:
  ~TarnJsonStreamWriterDelegate() = default;
};

}  // namespace tarn
