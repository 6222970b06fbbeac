#include "url/url.h"

#include <array>
#include <charconv>
#include <cstring>

#include "url/idna.h"

namespace lw {
namespace {

// --- Character sets --------------------------------------------------------------------

struct ByteSet {
  std::array<bool, 256> bytes{};
  constexpr bool has(unsigned char c) const { return bytes[c]; }
  constexpr ByteSet with(std::string_view extra) const {
    ByteSet s = *this;
    for (char c : extra) s.bytes[static_cast<unsigned char>(c)] = true;
    return s;
  }
};

constexpr ByteSet make_c0_control_set() {
  ByteSet s;
  for (int c = 0; c < 256; ++c) s.bytes[c] = c < 0x20 || c > 0x7e;
  return s;
}

constexpr ByteSet kC0ControlSet = make_c0_control_set();
constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
constexpr ByteSet kPathSet = kQuerySet.with("?^`{}");
constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
constexpr ByteSet kComponentSet = kUserinfoSet.with("$%&+,");
constexpr ByteSet kFormSet = kComponentSet.with("!'()~");
// What a file URL built from a Windows path escapes in each path component.
constexpr ByteSet kWindowsPathSet = kC0ControlSet.with(" \"`#%/<>?{}");

constexpr ByteSet kForbiddenHost = ByteSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
constexpr ByteSet make_forbidden_domain() {
  ByteSet s = kForbiddenHost.with("%\x7f");
  for (int c = 0; c < 0x20; ++c) s.bytes[c] = true;
  return s;
}
constexpr ByteSet kForbiddenDomain = make_forbidden_domain();

// Bytes that end a run the authority and host states may skip over in one go.
constexpr ByteSet kAuthorityStop = ByteSet{}.with("@/?#\\");
constexpr ByteSet kHostStop = ByteSet{}.with(":[]/?#\\");

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

bool is_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

void percent_encode_byte(unsigned char c, std::string& out) {
  const char escape[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
  out.append(escape, 3);
}

// Appends text with the bytes of set escaped; runs of plain bytes are copied whole.
void percent_encode(std::string_view text, const ByteSet& set, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;
  auto escape = [&](size_t i) {
    out.append(text.data() + run, i - run);
    percent_encode_byte(p[i], out);
    run = i + 1;
  };
  size_t i = 0;
  // Most bytes need no escape: eight at a time, one by one only where one of them does.
  for (; i + 8 <= n; i += 8) {
    if (!(set.has(p[i]) | set.has(p[i + 1]) | set.has(p[i + 2]) | set.has(p[i + 3]) |
          set.has(p[i + 4]) | set.has(p[i + 5]) | set.has(p[i + 6]) | set.has(p[i + 7]))) {
      continue;
    }
    for (size_t j = i; j < i + 8; ++j) {
      if (set.has(p[j])) escape(j);
    }
  }
  for (; i < n; ++i) {
    if (set.has(p[i])) escape(i);
  }
  out.append(text.data() + run, n - run);
}

void percent_decode(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// For a byte that starts a multi-byte UTF-8 sequence: how many continuation bytes follow,
// and the range the first of them must lie in (the later ones lie in 80..BF). False for a
// byte that cannot start one.
bool utf8_lead(unsigned char b, int& need, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    need = 1;
  } else if (b >= 0xe0 && b <= 0xef) {
    need = 2;
    if (b == 0xe0) lo = 0xa0;
    if (b == 0xed) hi = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    need = 3;
    if (b == 0xf0) lo = 0x90;
    if (b == 0xf4) hi = 0x8f;
  } else {
    return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    std::uint64_t word;
    if (i + 8 <= n && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080) == 0)) {
      i += 8;
      continue;
    }
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int need;
    unsigned char lo, hi;
    if (!utf8_lead(b, need, lo, hi)) return false;
    for (int k = 1; k <= need; ++k) {
      if (i + k >= n) return false;
      auto c = static_cast<unsigned char>(text[i + k]);
      if (c < lo || c > hi) return false;
      lo = 0x80;
      hi = 0xbf;
    }
    i += need + 1;
  }
  return true;
}

// Appends text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement
// per maximal invalid subpart, as the WHATWG UTF-8 decoder does.
void append_utf8_replacing(std::string_view in, std::string& out) {
  if (is_valid_utf8(in)) {
    out.append(in);
    return;
  }
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need;
    unsigned char lo, hi;
    if (!utf8_lead(b, need, lo, hi)) {
      out.append(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      auto c = static_cast<unsigned char>(in[j]);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xbf;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(in.substr(i, j - i));
    } else {
      out.append(kReplacementChar);
    }
    i = j;
  }
}

// --- Schemes ---------------------------------------------------------------------------

enum SchemeType : std::uint8_t { kNotSpecial, kHttp, kHttps, kWs, kWss, kFtp, kFile };

SchemeType scheme_type(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return kWs;
      break;
    case 3:
      if (scheme == "wss") return kWss;
      if (scheme == "ftp") return kFtp;
      break;
    case 4:
      if (scheme == "http") return kHttp;
      if (scheme == "file") return kFile;
      break;
    case 5:
      if (scheme == "https") return kHttps;
      break;
  }
  return kNotSpecial;
}

int default_port(SchemeType type) {
  switch (type) {
    case kHttp:
    case kWs:
      return 80;
    case kHttps:
    case kWss:
      return 443;
    case kFtp:
      return 21;
    default:
      return -1;
  }
}

// --- Hosts -----------------------------------------------------------------------------

constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

// An IPv4 part in decimal, octal ("0" prefix) or hexadecimal ("0x"); values past 2^32 are
// clamped, which is all the callers need to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * radix + digit;
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  if (domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view input, std::string& out) {
  std::uint64_t numbers[4];
  int count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  while (true) {
    size_t dot = input.find('.');
    std::string_view part = input.substr(0, dot);
    if (count == 4) return false;
    auto number = parse_ipv4_number(part);
    if (!number) return false;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t address = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto [end, ec] = std::to_chars(text, text + sizeof text, (address >> shift) & 255);
    out.append(text, end);
    if (shift) out.push_back('.');
  }
  return true;
}

bool parse_ipv6(std::string_view input, std::string& out) {
  std::uint16_t address[8] = {};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return false;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int digit = at(p) - '0';
          if (v4 == -1) {
            v4 = digit;
          } else if (v4 == 0) {
            return false;
          } else {
            v4 = v4 * 10 + digit;
          }
          if (v4 > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out.append(i == 0 ? "::" : ":");
      i += best_len - 1;
      continue;
    }
    char text[8];
    auto [end, ec] = std::to_chars(text, text + sizeof text, address[i], 16);
    out.append(text, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return true;
}

// Appends the serialised host; false when input is no valid host.
bool parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return false;
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (!special) {
    for (char c : input) {
      if (kForbiddenHost.has(static_cast<unsigned char>(c))) return false;
    }
    percent_encode(input, kC0ControlSet, out);
    return true;
  }

  thread_local std::string decoded, domain;
  const size_t start = out.size();
  std::string_view ascii_view;
  auto append_lower = [&](std::string_view text) {
    out.resize(start + text.size());
    for (size_t i = 0; i < text.size(); ++i) out[start + i] = to_lower(text[i]);
  };
  if (input.find('%') == std::string_view::npos && is_ascii(input)) {
    append_lower(input);
  } else {
    decoded.clear();
    percent_decode(input, decoded);
    if (is_ascii(decoded)) {
      append_lower(decoded);
    } else {
      domain.clear();
      append_utf8_replacing(decoded, domain);
      if (!domain_to_ascii(domain, out)) return false;
    }
  }
  ascii_view = std::string_view(out).substr(start);
  if (ascii_view.empty()) return false;
  for (char c : ascii_view) {
    if (kForbiddenDomain.has(static_cast<unsigned char>(c))) return false;
  }
  if (ends_in_a_number(ascii_view)) {
    std::string address;
    if (!parse_ipv4(ascii_view, address)) return false;
    out.resize(start);
    out.append(address);
  }
  return true;
}

// --- Windows drive letters -------------------------------------------------------------

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) {
  auto dot = [](std::string_view part) { return is_single_dot(part); };
  if (s == "..") return true;
  if (s.size() == 4)
    return (dot(s.substr(0, 1)) && dot(s.substr(1))) || (dot(s.substr(0, 3)) && dot(s.substr(3)));
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

}  // namespace

// --- The parser ------------------------------------------------------------------------

// The components of the URL being parsed; one per thread, reused so that parsing
// allocates nothing but the finished Url's buffer once it has warmed up.
struct UrlBuilder {
  std::string scheme;
  SchemeType type = kNotSpecial;
  std::string username;
  std::string password;
  std::string host;
  bool has_host = false;
  std::int32_t port = -1;
  std::string path;  // "/seg" per segment, or the opaque path
  int segments = 0;
  bool opaque_path = false;
  std::string query;
  bool has_query = false;
  std::string fragment;
  bool has_fragment = false;
  std::string buffer;
  std::string input;

  void reset() {
    scheme.clear();
    type = kNotSpecial;
    username.clear();
    password.clear();
    host.clear();
    has_host = false;
    port = -1;
    path.clear();
    segments = 0;
    opaque_path = false;
    query.clear();
    has_query = false;
    fragment.clear();
    has_fragment = false;
    buffer.clear();
  }

  bool special() const { return type != kNotSpecial; }

  void set_scheme(std::string_view s) {
    scheme.assign(s);
    type = scheme_type(s);
  }

  void copy_authority(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    host.assign(base.hostname());
    has_host = base.has_host();
    port = base.port_;
  }

  void copy_path(const Url& base) {
    path.assign(base.pathname());
    opaque_path = base.has_opaque_path();
    segments = 0;
    if (!opaque_path) {
      for (char c : path) segments += c == '/';
    }
  }

  void copy_query(const Url& base) {
    auto q = base.query();
    has_query = q.has_value();
    query.assign(q.value_or(std::string_view()));
  }

  std::string_view first_segment() const {
    if (segments == 0) return {};
    size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }

  void push_segment(std::string_view segment) {
    path.push_back('/');
    path.append(segment);
    ++segments;
  }

  void shorten_path() {
    if (type == kFile && segments == 1 && is_normalized_drive_letter(first_segment())) return;
    if (segments == 0) return;
    path.resize(path.rfind('/'));
    --segments;
  }

  Url finish() const {
    Url url;
    std::string& h = url.href_;
    h.reserve(scheme.size() + username.size() + password.size() + host.size() + path.size() +
              query.size() + fragment.size() + 16);
    h.append(scheme);
    url.scheme_end_ = static_cast<std::uint32_t>(h.size());
    h.push_back(':');
    auto here = [&] { return static_cast<std::uint32_t>(h.size()); };
    if (has_host) {
      h.append("//");
      url.username_begin_ = here();
      if (!username.empty() || !password.empty()) {
        h.append(username);
        url.username_end_ = here();
        if (!password.empty()) {
          h.push_back(':');
          url.password_begin_ = here();
          h.append(password);
        } else {
          url.password_begin_ = here();
        }
        url.password_end_ = here();
        h.push_back('@');
      } else {
        url.username_end_ = url.password_begin_ = url.password_end_ = here();
      }
      url.host_begin_ = here();
      h.append(host);
      url.host_end_ = here();
      if (port >= 0) {
        char digits[8];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
        h.push_back(':');
        h.append(digits, end);
      }
      url.port_end_ = here();
    } else {
      url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ =
          url.host_begin_ = url.host_end_ = url.port_end_ = here();
      if (!opaque_path && segments > 1 && path.size() >= 2 && path[1] == '/') h.append("/.");
    }
    url.path_begin_ = here();
    h.append(path);
    url.query_begin_ = here();
    if (has_query) {
      h.push_back('?');
      h.append(query);
    }
    url.fragment_begin_ = here();
    if (has_fragment) {
      h.push_back('#');
      h.append(fragment);
    }
    url.port_ = port;
    url.scheme_type_ = type;
    url.has_host_ = has_host;
    url.opaque_path_ = opaque_path;
    url.has_query_ = has_query;
    url.has_fragment_ = has_fragment;
    return url;
  }

  bool parse(std::string_view input, const Url* base);
};

namespace {

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Inputs are capped so that every offset into the serialisation fits 32 bits even when
// each byte grows to a three-byte escape.
constexpr size_t kMaxInput = size_t{1} << 28;

}  // namespace

bool UrlBuilder::parse(std::string_view in, const Url* base) {
  reset();
  constexpr int kEof = -1;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  auto is_slash = [&](int c) { return c == '/' || (special() && c == '\\'); };

  State state = State::kSchemeStart;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  size_t buffer_start = 0;  // where the authority, host and port texts begin in the input

  for (size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (c != kEof && is_alpha(static_cast<char>(c))) {
          buffer.push_back(to_lower(static_cast<char>(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (c != kEof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                          c == '+' || c == '-' || c == '.')) {
          buffer.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme(buffer);
          buffer.clear();
          if (type == kFile) {
            state = State::kFile;
          } else if (special() && base && base->scheme() == scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          scheme.clear();
          type = kNotSpecial;
          state = State::kNoScheme;
          p = static_cast<size_t>(-1);
        }
        break;

      case State::kNoScheme:
        if (!base || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path() && c == '#') {
          set_scheme(base->scheme());
          copy_path(*base);
          copy_query(*base);
          has_fragment = true;
          state = State::kFragment;
        } else if (base->scheme() != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
          buffer_start = p + 1;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        set_scheme(base->scheme());
        if (is_slash(c)) {
          state = State::kRelativeSlash;
        } else {
          copy_authority(*base);
          copy_path(*base);
          copy_query(*base);
          if (c == '?') {
            query.clear();
            has_query = true;
            state = State::kQuery;
          } else if (c == '#') {
            has_fragment = true;
            state = State::kFragment;
          } else if (c != kEof) {
            query.clear();
            has_query = false;
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (is_slash(c)) {
          state = special() ? State::kSpecialAuthorityIgnoreSlashes : State::kAuthority;
          buffer_start = p + 1;
        } else {
          copy_authority(*base);
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          buffer_start = p;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          std::string_view credentials = in.substr(buffer_start, p - buffer_start);
          std::string& first = password_token_seen ? password : username;
          if (at_sign_seen) first.append("%40");
          at_sign_seen = true;
          for (char b : credentials) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            auto u = static_cast<unsigned char>(b);
            std::string& target = password_token_seen ? password : username;
            if (kUserinfoSet.has(u)) {
              percent_encode_byte(u, target);
            } else {
              target.push_back(b);
            }
          }
          buffer_start = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer_start == p) return false;
          p = buffer_start - 1;
          state = State::kHost;
        } else {
          while (p + 1 < n && !kAuthorityStop.has(static_cast<unsigned char>(in[p + 1]))) ++p;
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer_start == p) return false;
          if (!parse_host(in.substr(buffer_start, p - buffer_start), special(), host)) return false;
          has_host = true;
          buffer_start = p + 1;
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (special() && buffer_start == p) return false;
          if (!parse_host(in.substr(buffer_start, p - buffer_start), special(), host)) return false;
          has_host = true;
          state = State::kPathStart;
          --p;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          while (p + 1 < n && !kHostStop.has(static_cast<unsigned char>(in[p + 1]))) ++p;
        }
        break;

      case State::kPort:
        if (c != kEof && is_digit(static_cast<char>(c))) {
          // digits accumulate in the input
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (p != buffer_start) {
            std::uint32_t value = 0;
            for (size_t i = buffer_start; i < p; ++i) {
              value = value * 10 + (in[i] - '0');
              if (value > 65535) return false;
            }
            port = static_cast<std::int32_t>(value) == default_port(type)
                       ? -1
                       : static_cast<std::int32_t>(value);
          }
          state = State::kPathStart;
          --p;
        } else {
          return false;
        }
        break;

      case State::kFile:
        set_scheme("file");
        host.clear();
        has_host = true;
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme() == "file") {
          host.assign(base->hostname());
          has_host = base->has_host();
          copy_path(*base);
          copy_query(*base);
          if (c == '?') {
            query.clear();
            has_query = true;
            state = State::kQuery;
          } else if (c == '#') {
            has_fragment = true;
            state = State::kFragment;
          } else if (c != kEof) {
            query.clear();
            has_query = false;
            if (!starts_with_drive_letter(in.substr(p))) {
              shorten_path();
            } else {
              path.clear();
              segments = 0;
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          buffer_start = p + 1;
        } else {
          if (base && base->scheme() == "file") {
            host.assign(base->hostname());
            has_host = base->has_host();
            if (!starts_with_drive_letter(in.substr(p)) && base->pathname().size() >= 3) {
              std::string_view base_path = base->pathname();
              std::string_view first = base_path.substr(1, base_path.find('/', 1) - 1);
              if (is_normalized_drive_letter(first)) push_segment(first);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          std::string_view text = in.substr(buffer_start, p + 1 - buffer_start);
          if (is_drive_letter(text)) {
            buffer.assign(text);
            state = State::kPath;
          } else if (text.empty()) {
            host.clear();
            has_host = true;
            state = State::kPathStart;
          } else {
            host.clear();
            if (!parse_host(text, true, host)) return false;
            if (host == "localhost") host.clear();
            has_host = true;
            state = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          has_query = true;
          state = State::kQuery;
        } else if (c == '#') {
          has_fragment = true;
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) push_segment("");
          } else if (is_single_dot(buffer)) {
            if (!slash) push_segment("");
          } else {
            if (type == kFile && segments == 0 && is_drive_letter(buffer)) buffer[1] = ':';
            push_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            has_query = true;
            state = State::kQuery;
          } else if (c == '#') {
            has_fragment = true;
            state = State::kFragment;
          }
        } else {
          size_t end = p + 1;
          while (end < n && in[end] != '/' && in[end] != '?' && in[end] != '#' &&
                 !(special() && in[end] == '\\'))
            ++end;
          percent_encode(in.substr(p, end - p), kPathSet, buffer);
          p = end - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          has_query = true;
          state = State::kQuery;
        } else if (c == '#') {
          has_fragment = true;
          state = State::kFragment;
        } else if (c == ' ') {
          int next = at(p + 1);
          if (next == '?' || next == '#') {
            path.append("%20");
          } else {
            path.push_back(' ');
          }
        } else if (c != kEof) {
          auto u = static_cast<unsigned char>(c);
          if (kC0ControlSet.has(u)) {
            percent_encode_byte(u, path);
          } else {
            path.push_back(static_cast<char>(c));
          }
        }
        break;

      case State::kQuery:
        if (c == '#') {
          has_fragment = true;
          state = State::kFragment;
        } else if (c != kEof) {
          size_t end = in.find('#', p);
          if (end == std::string_view::npos) end = n;
          percent_encode(in.substr(p, end - p), special() ? kSpecialQuerySet : kQuerySet, query);
          p = end - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          percent_encode(in.substr(p), kFragmentSet, fragment);
          p = n - 1;
        }
        break;
    }
    if (p == n) break;
  }
  return true;
}

namespace {

// Whether the text holds a tab or newline to remove or a byte that may be invalid UTF-8;
// eight bytes at a time, since most links hold neither.
bool needs_copy(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t below_0e = (word - kOnes * 0x0e) & ~word & kHigh;
    if ((word & kHigh) || below_0e) break;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  if (raw.size() > kMaxInput) return std::nullopt;
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);

  thread_local UrlBuilder builder;
  std::string_view input = raw;
  if (needs_copy(raw)) {
    std::string& copy = builder.input;
    copy.clear();
    size_t run = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') continue;
      copy.append(raw.data() + run, i - run);
      run = i + 1;
    }
    copy.append(raw.data() + run, raw.size() - run);
    if (!is_valid_utf8(copy)) {
      std::string fixed;
      append_utf8_replacing(copy, fixed);
      copy.swap(fixed);
    }
    input = copy;
  }
  if (!builder.parse(input, base)) return std::nullopt;
  return builder.finish();
}

// --- Url accessors ---------------------------------------------------------------------

std::string_view Url::port() const {
  if (port_ < 0) return {};
  return view(host_end_ + 1, port_end_);
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string_view Url::search() const {
  if (!has_query_ || fragment_begin_ - query_begin_ <= 1) return {};
  return view(query_begin_, fragment_begin_);
}

std::string_view Url::hash() const {
  if (!has_fragment_ || href_.size() - fragment_begin_ <= 1) return {};
  return view(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return view(query_begin_ + 1, fragment_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return view(fragment_begin_ + 1, static_cast<std::uint32_t>(href_.size()));
}

bool Url::is_special() const { return scheme_type_ != kNotSpecial; }

std::string Url::origin() const {
  switch (scheme_type_) {
    case kHttp:
    case kHttps:
    case kWs:
    case kWss:
    case kFtp:
      return std::string(protocol()) + "//" + std::string(host());
    default:
      break;
  }
  if (scheme() == "blob") {
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
  }
  return "null";
}

std::string Url::href_with_query(std::optional<std::string_view> new_query) const {
  std::string out;
  std::string_view tail = view(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
  out.reserve(query_begin_ + (new_query ? new_query->size() + 1 : 0) + tail.size());
  out.append(href_, 0, query_begin_);
  if (new_query) {
    out.push_back('?');
    out.append(*new_query);
  }
  out.append(tail);
  return out;
}

// --- application/x-www-form-urlencoded -------------------------------------------------

namespace {

void form_decode(std::string_view text, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.append(text.data() + run, i - run);
      out.push_back(' ');
      run = i + 1;
    } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.append(text.data() + run, i - run);
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

std::vector<QueryPair> form_parse(std::string_view input, bool replace_invalid) {
  std::vector<QueryPair> pairs;
  std::string scratch;
  while (!input.empty()) {
    size_t amp = input.find('&');
    std::string_view piece = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    QueryPair& pair = pairs.emplace_back();
    if (!replace_invalid) {
      form_decode(name, pair.name);
      form_decode(value, pair.value);
      continue;
    }
    scratch.clear();
    form_decode(name, scratch);
    append_utf8_replacing(scratch, pair.name);
    scratch.clear();
    form_decode(value, scratch);
    append_utf8_replacing(scratch, pair.value);
  }
  return pairs;
}

}  // namespace

std::string form_urlencoded_decode(std::string_view text) {
  std::string bytes, out;
  form_decode(text, bytes);
  append_utf8_replacing(bytes, out);
  return out;
}

std::vector<QueryPair> form_urlencoded_parse(std::string_view input) {
  return form_parse(input, true);
}

std::vector<QueryPair> form_urlencoded_parse_bytes(std::string_view input) {
  return form_parse(input, false);
}

void form_urlencoded_encode(std::string_view text, std::string& out) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      out.push_back('+');
    } else if (kFormSet.has(u)) {
      percent_encode_byte(u, out);
    } else {
      out.push_back(c);
    }
  }
}

std::string form_urlencoded_serialize(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const QueryPair& pair : pairs) {
    if (!out.empty()) out.push_back('&');
    form_urlencoded_encode(pair.name, out);
    out.push_back('=');
    form_urlencoded_encode(pair.value, out);
  }
  return out;
}

// --- Windows paths ---------------------------------------------------------------------

std::optional<std::string> windows_path_to_file_url(std::string_view path) {
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  auto take_component = [&](std::string_view& rest) {
    size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    return part;
  };

  std::string url = "file://";
  std::string_view rest;
  bool verbatim = false;
  if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") {
    verbatim = true;
    path.remove_prefix(4);
  } else if (path.size() >= 4 && is_sep(path[0]) && is_sep(path[1]) &&
             (path[2] == '.' || path[2] == '?') && is_sep(path[3])) {
    return std::nullopt;  // a device path: no file URL names it
  }

  const bool unc_long = verbatim && path.size() >= 4 &&
                        (path.substr(0, 3) == "UNC" || path.substr(0, 3) == "unc") &&
                        path[3] == '\\';
  if (path.size() >= 3 && is_alpha(path[0]) && path[1] == ':' && is_sep(path[2])) {
    url.push_back('/');
    url.push_back(static_cast<char>(path[0] & ~0x20));
    url.push_back(':');
    rest = path.substr(2);
  } else if (unc_long || (!verbatim && path.size() >= 2 && is_sep(path[0]) && is_sep(path[1]))) {
    rest = path.substr(unc_long ? 4 : 2);
    std::string_view server = take_component(rest);
    if (!rest.empty()) rest.remove_prefix(1);
    std::string_view share = take_component(rest);
    if (server.empty() || share.empty()) return std::nullopt;
    if (!parse_host(server, true, url)) return std::nullopt;
    url.push_back('/');
    percent_encode(share, kWindowsPathSet, url);
  } else {
    return std::nullopt;
  }

  const size_t root_end = url.size();
  while (!rest.empty()) {
    if (is_sep(rest[0])) {
      rest.remove_prefix(1);
      continue;
    }
    std::string_view part = take_component(rest);
    if (part == ".") continue;
    url.push_back('/');
    percent_encode(part, kWindowsPathSet, url);
  }
  if (url.size() == root_end && url.back() == ':') url.push_back('/');
  return url;
}

}  // namespace lw
