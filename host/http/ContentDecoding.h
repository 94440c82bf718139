#pragma once
// Undoes the content coding of an HTTP body as its bytes arrive, within a bound on what it gives:
// identity, gzip (one member or several) or deflate (zlib-wrapped, or raw as some servers send
// it). A coded body counts as whole only when its stream has ended with its trailer.
//
//   std::optional<ContentDecoder> decoder = ContentDecoder::forEncoding("gzip");
//   std::string body;
//   decoder->decode(received, body, maximumSize);   // for each piece, in order
//   decoder->isComplete();                          // after the last piece

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

enum class Decoded { ok, broken, tooLarge };

class ContentDecoder {
 public:
  // Nothing for a coding it does not know; `contentEncoding` is the field's value, trimmed, in
  // any case. An empty text or "identity" is the body as it is.
  static std::optional<ContentDecoder> forEncoding(std::string_view contentEncoding);

  // Appends the decoded bytes to `body`; tooLarge, and the body no longer than `maximumSize`, as
  // soon as it would pass that.
  Decoded decode(std::string_view bytes, std::string& body, size_t maximumSize);

  // Whether the body ended where its coding says it ends.
  bool isComplete() const;

  ContentDecoder(ContentDecoder&&) noexcept;
  ContentDecoder& operator=(ContentDecoder&&) noexcept;
  ~ContentDecoder();

 private:
  struct Inflater;
  explicit ContentDecoder(std::unique_ptr<Inflater> inflater);
  std::unique_ptr<Inflater> inflater_;  // none for identity
};

}  // namespace tarn
