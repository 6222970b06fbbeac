#include "platform/idna.h"

#include "platform/posix/icu_library.h"

namespace lw::platform {
namespace {

// One converter for the whole process: ICU's UTS #46 object is immutable once opened
// and may be used from any thread.
const UIDNA* converter() {
  static const UIDNA* idna = []() -> const UIDNA* {
    const IcuLibrary* icu = icu_library();
    if (!icu) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = icu->idna_open_uts46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                           UIDNA_NONTRANSITIONAL_TO_ASCII |
                                           UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                       &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Browsers run ToASCII with CheckHyphens and VerifyDnsLength off; ICU has no switch for
// those, so their errors are ignored here instead.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const IcuLibrary* icu = icu_library();
  const UIDNA* idna = converter();
  if (!icu || !idna || domain.size() > 0x7fffffff) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = icu->idna_name_to_ascii_utf8(
        idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
        static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace lw::platform
