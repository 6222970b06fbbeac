#include <unicode/ustring.h>

#include <vector>

#include "platform/unicode.h"

namespace lw::platform {
namespace {

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u16string to_utf16(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8WithSub(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), n, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  return U_SUCCESS(err) ? out : std::u16string();
}

std::string to_utf8(const std::u16string& s) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  u_strToUTF8WithSub(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  std::string out(static_cast<std::size_t>(n), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), n, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  return U_SUCCESS(err) ? out : std::string();
}

std::string map_case(std::string_view utf8, CaseFn fn) {
  std::u16string in = to_utf16(utf8);
  if (in.empty()) return {};
  // The root locale (""), so no language tailoring such as Turkish dotted i applies.
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = fn(nullptr, 0, in.data(), static_cast<int32_t>(in.size()), "", &err);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  err = U_ZERO_ERROR;
  fn(out.data(), n, in.data(), static_cast<int32_t>(in.size()), "", &err);
  return U_SUCCESS(err) ? to_utf8(out) : std::string();
}

}  // namespace

std::string upper_case_full(std::string_view utf8) { return map_case(utf8, u_strToUpper); }

std::string lower_case_full(std::string_view utf8) { return map_case(utf8, u_strToLower); }

}  // namespace lw::platform
