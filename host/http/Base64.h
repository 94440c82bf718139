#pragma once
// Base64 of RFC 4648: the standard alphabet ("+" and "/"), padded with "=", one unbroken line.
//
//   std::string token = base64Encoded("Aladdin:open sesame");   // "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="
//   request.setValueForHTTPHeaderField("Basic " + token, "Authorization");

#include <string>
#include <string_view>

namespace tarn {

std::string base64Encoded(std::string_view bytes);

}  // namespace tarn
