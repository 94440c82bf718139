#include "host/http/ContentDecoding.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace tarn {
namespace {

enum class Coding { gzip, deflate };

constexpr int zlibWindow = 15;
constexpr int gzipWindow = 16 + zlibWindow;
constexpr int rawDeflateWindow = -zlibWindow;

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower;
}

}  // namespace

// A zlib inflate stream; it stays at one address, as zlib's state points back to it.
struct ContentDecoder::Inflater {
  explicit Inflater(Coding coding) : coding(coding) {
    start(coding == Coding::gzip ? gzipWindow : zlibWindow);
  }
  ~Inflater() { inflateEnd(&stream); }

  void start(int window) {
    inflateEnd(&stream);
    stream = z_stream{};
    started = inflateInit2(&stream, window) == Z_OK;
  }

  // Some servers send "deflate" without its zlib wrapper: a first piece that fails is taken
  // again as raw deflate, once.
  bool mayRetryAsRawDeflate() const { return coding == Coding::deflate && !triedRaw && fed == 0; }

  Decoded inflateInto(std::string_view bytes, std::string& body, size_t maximumSize);

  Coding coding;
  z_stream stream{};
  bool started = false;
  bool ended = false;
  bool triedRaw = false;
  size_t fed = 0;
};

Decoded ContentDecoder::Inflater::inflateInto(std::string_view bytes, std::string& body,
                                              size_t maximumSize) {
  if (!started) return Decoded::broken;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  char out[64 * 1024];
  bool outputFull = false;
  while (stream.avail_in > 0 || outputFull) {
    if (ended) {
      // After a gzip member another may follow; nothing may follow a deflate stream.
      if (coding != Coding::gzip || inflateReset(&stream) != Z_OK) return Decoded::broken;
      ended = false;
    }
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = sizeof out;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = sizeof out - stream.avail_out;
    outputFull = stream.avail_out == 0;
    if (produced > maximumSize - std::min(maximumSize, body.size())) {
      body.append(out, maximumSize - std::min(maximumSize, body.size()));
      return Decoded::tooLarge;
    }
    body.append(out, produced);
    if (result == Z_STREAM_END) {
      ended = true;
    } else if (result == Z_BUF_ERROR) {
      break;  // no progress possible until more input arrives
    } else if (result != Z_OK) {
      if (!mayRetryAsRawDeflate()) return Decoded::broken;
      triedRaw = true;
      start(rawDeflateWindow);
      return inflateInto(bytes, body, maximumSize);
    }
  }
  fed += bytes.size();
  return Decoded::ok;
}

std::optional<ContentDecoder> ContentDecoder::forEncoding(std::string_view contentEncoding) {
  const std::string coding = lowercase(contentEncoding);
  if (coding.empty() || coding == "identity") return ContentDecoder(nullptr);
  if (coding == "gzip" || coding == "x-gzip")
    return ContentDecoder(std::make_unique<Inflater>(Coding::gzip));
  if (coding == "deflate") return ContentDecoder(std::make_unique<Inflater>(Coding::deflate));
  return std::nullopt;
}

ContentDecoder::ContentDecoder(std::unique_ptr<Inflater> inflater)
    : inflater_(std::move(inflater)) {}
ContentDecoder::ContentDecoder(ContentDecoder&&) noexcept = default;
ContentDecoder& ContentDecoder::operator=(ContentDecoder&&) noexcept = default;
ContentDecoder::~ContentDecoder() = default;

Decoded ContentDecoder::decode(std::string_view bytes, std::string& body, size_t maximumSize) {
  if (inflater_) return inflater_->inflateInto(bytes, body, maximumSize);
  const size_t room = maximumSize - std::min(maximumSize, body.size());
  body.append(bytes.substr(0, room));
  return bytes.size() > room ? Decoded::tooLarge : Decoded::ok;
}

// An empty coded body, as a server may send with a status that has none, is empty.
bool ContentDecoder::isComplete() const {
  return !inflater_ || inflater_->ended || inflater_->fed == 0;
}

}  // namespace tarn
