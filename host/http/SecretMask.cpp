/*
 * Collects a request's secrets and replaces them in text that is to be shown. Field values are
 * split into the parts that could appear on their own, and each part goes through add, which keeps
 * the list free of duplicates and longest first. Masking relies on that order.
 */
#include "host/http/SecretMask.h"

#include <algorithm>

#include "host/http/HeaderFields.h"
#include "host/http/Url.h"
#include "host/text/TextEncoding.h"
#include "values/Lexical.h"

namespace tarn {
namespace {

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t at = 0; at < text.size(); ++at) {
    // A percent sign without two hex digits after it stays as it is, so malformed input passes
    // through unchanged.
    if (text[at] == '%' && at + 2 < text.size() && hexDigitValue(text[at + 1]) >= 0 &&
        hexDigitValue(text[at + 2]) >= 0) {
      decoded += char(hexDigitValue(text[at + 1]) * 16 + hexDigitValue(text[at + 2]));
      at += 2;
    } else {
      decoded += text[at];
    }
  }
  return decoded;
}

}  // namespace

void SecretMask::add(std::string_view secret) {
  for (const std::string& form : {std::string(secret), percentDecoded(secret)}) {
    // The length is checked for each form: "a%20b" is kept, but its decoded "a b" has three
    // characters and is dropped.
    if (form.size() < shortestMaskedSecret ||
        std::find(secrets_.begin(), secrets_.end(), form) != secrets_.end())
      continue;
    // Goes in before the first shorter entry. Were "pass" replaced before "password", the text
    // would keep "xxxxxword".
    secrets_.insert(
        std::find_if(secrets_.begin(), secrets_.end(),
                     [&](const std::string& kept) { return kept.size() < form.size(); }),
        form);
  }
}

bool SecretMask::carriesCredentials(std::string_view field) {
  return equalsIgnoringCase(field, "Authorization") ||
         equalsIgnoringCase(field, "Proxy-Authorization") || equalsIgnoringCase(field, "Cookie");
}

void SecretMask::addFieldValue(std::string_view field, std::string_view value) {
  if (!carriesCredentials(field)) return;
  add(trimmed(value));
  if (!equalsIgnoringCase(field, "Cookie")) {
    // "Basic QW5uOnB3", "Bearer t0k3n": the credentials without the scheme's name too.
    const size_t space = trimmed(value).find(' ');
    if (space != std::string_view::npos) add(trimmed(trimmed(value).substr(space)));
    return;
  }
  for (std::string_view rest = value; !rest.empty();) {
    const size_t end = rest.find(';');
    const std::string_view cookie = rest.substr(0, end);
    // Splits at the first equals sign, so "id=ab==" gives "ab==".
    if (const size_t equals = cookie.find('='); equals != std::string_view::npos)
      add(trimmed(cookie.substr(equals + 1)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
}

std::string SecretMask::masked(std::string_view text) const {
  std::string result(text);
  // The search resumes after the inserted mask; otherwise a secret such as "xxxx" would match
  // inside it forever.
  for (const std::string& secret : secrets_)
    for (size_t at = result.find(secret); at != std::string::npos;
         at = result.find(secret, at + maskedSecret.size()))
      result.replace(at, secret.size(), maskedSecret);
  return result;
}

}  // namespace tarn
