#include "host/http/Base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tarn {
namespace {

// EVP_EncodeBlock counts in int; whole groups of three keep the pieces joinable.
constexpr size_t bytesPerPiece = size_t(3) << 20;

size_t encodedLength(size_t byteCount) { return (byteCount + 2) / 3 * 4; }

}  // namespace

std::string base64Encoded(std::string_view bytes) {
  std::string encoded(encodedLength(bytes.size()), '\0');
  size_t written = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += bytesPerPiece) {
    const size_t pieceLength = std::min(bytesPerPiece, bytes.size() - offset);
    // The output needs one byte more than the text for EVP_EncodeBlock's closing NUL, which the
    // string's own terminator (or the next piece's first byte) takes.
    written += size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data() + written),
                                      reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                                      int(pieceLength)));
  }
  encoded.resize(written);
  return encoded;
}

}  // namespace tarn
