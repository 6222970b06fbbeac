/*
 * Converts a domain name to its ASCII form with the system's IdnToAscii. The UTF-8 input goes
 * through wide text and comes back to bytes only when every character is ASCII; any failure gives
 * nullopt.
 */
#include <windows.h>

#include "platform/idna.h"

namespace lw::platform {

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // The bound keeps the length within the int that the conversion calls take.
  if (domain.empty() || domain.size() > 0x7fffffff) return std::nullopt;
  const int in_size = static_cast<int>(domain.size());
  int wide_size = MultiByteToWideChar(CP_UTF8, 0, domain.data(), in_size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, domain.data(), in_size, wide.data(), wide_size);

  // The length passed excludes any terminating NUL, so the output carries none either.
  int ascii_size = IdnToAscii(0, wide.data(), wide_size, nullptr, 0);
  if (ascii_size <= 0) return std::nullopt;
  std::wstring ascii(static_cast<size_t>(ascii_size), L'\0');
  ascii_size = IdnToAscii(0, wide.data(), wide_size, ascii.data(), ascii_size);
  if (ascii_size <= 0) return std::nullopt;
  ascii.resize(static_cast<size_t>(ascii_size));

  std::string out;
  out.reserve(ascii.size());
  for (wchar_t c : ascii) {
    // A character above 0x7F refuses the whole result rather than truncating it.
    if (c > 0x7f) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace lw::platform
