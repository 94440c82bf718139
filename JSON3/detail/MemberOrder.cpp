#include "JSON3/detail/MemberOrder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace tarn::detail {

namespace {

// A member with the first 16 bytes of its String key, most significant first and zero past the
// key's end: keys that differ there compare as their words do.
SortedMember keyed(const Member& member) {
  std::string_view key = member.key.string();
  uint64_t words[2] = {0, 0};
  // A short String lies in its handle, whose 16 bytes can all be read.
  if (key.size() >= sizeof words || key.data() == reinterpret_cast<const char*>(&member.key))
    std::memcpy(words, key.data(), sizeof words);
  else
    std::memcpy(words, key.data(), key.size());
  if constexpr (std::endian::native == std::endian::little) {
    words[0] = __builtin_bswap64(words[0]);
    words[1] = __builtin_bswap64(words[1]);
  }
  if (key.size() < sizeof words) {
    size_t bits = 8 * key.size();
    words[0] &= bits >= 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> bits);
    words[1] &= bits <= 64 ? 0 : ~(~uint64_t(0) >> (bits - 64));
  }
  return {words[0], words[1], &member};
}

// The order of the keys' UTF-8 bytes, that is of their code points; the rest of two keys is
// compared only when their first 16 bytes are alike.
bool keyPrecedes(const SortedMember& a, const SortedMember& b) noexcept {
  if (a.head != b.head) return a.head < b.head;
  if (a.tail != b.tail) return a.tail < b.tail;
  return a.member->key.string() < b.member->key.string();
}

}  // namespace

MemberOrder<true>::MemberOrder(const Dictionary& dictionary, SortedMembers& sortedMembers)
    : _sortedMembers(sortedMembers),
      _first(sortedMembers.size()),
      _end(_first + dictionary.size()) {
  bool otherKeys = false;
  for (const Member& member : dictionary) {
    if (member.key.isString())
      _sortedMembers.push_back(keyed(member));
    else
      otherKeys = true;
  }
  std::sort(_sortedMembers.begin() + std::ptrdiff_t(_first), _sortedMembers.end(), keyPrecedes);
  // Keys of other kinds after them, in the Dictionary's order.
  if (otherKeys) [[unlikely]]
    for (const Member& member : dictionary)
      if (!member.key.isString()) _sortedMembers.push_back({0, 0, &member});
}

}  // namespace tarn::detail
