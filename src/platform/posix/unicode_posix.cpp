#include <vector>

#include "base/text.h"
#include "platform/posix/icu_library.h"
#include "platform/unicode.h"

namespace lw::platform {
namespace {

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u16string to_utf16(const IcuLibrary& icu, std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  icu.str_from_utf8(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  err = U_ZERO_ERROR;
  icu.str_from_utf8(out.data(), n, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  return U_SUCCESS(err) ? out : std::u16string();
}

std::string to_utf8(const IcuLibrary& icu, const std::u16string& s) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  icu.str_to_utf8(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  std::string out(static_cast<std::size_t>(n), '\0');
  err = U_ZERO_ERROR;
  icu.str_to_utf8(out.data(), n, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  return U_SUCCESS(err) ? out : std::string();
}

// ASCII maps only within ASCII, A-Z to a-z and back, in every Unicode mapping without
// locale tailoring: the names a link's process reads take that path and never load ICU.
// Without ICU there is no mapping to give: empty text, as for a failed conversion.
std::string map_case(std::string_view utf8, CaseFn IcuLibrary::*fn) {
  if (is_ascii(utf8)) return fn == &IcuLibrary::str_to_upper ? ascii_upper(utf8) : ascii_lower(utf8);
  const IcuLibrary* icu = icu_library();
  if (!icu) return {};
  std::u16string in = to_utf16(*icu, utf8);
  if (in.empty()) return {};
  // The root locale (""), so no language tailoring such as Turkish dotted i applies.
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = (icu->*fn)(nullptr, 0, in.data(), static_cast<int32_t>(in.size()), "", &err);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  err = U_ZERO_ERROR;
  (icu->*fn)(out.data(), n, in.data(), static_cast<int32_t>(in.size()), "", &err);
  return U_SUCCESS(err) ? to_utf8(*icu, out) : std::string();
}

}  // namespace

std::string upper_case_full(std::string_view utf8) { return map_case(utf8, &IcuLibrary::str_to_upper); }

std::string lower_case_full(std::string_view utf8) { return map_case(utf8, &IcuLibrary::str_to_lower); }

}  // namespace lw::platform
