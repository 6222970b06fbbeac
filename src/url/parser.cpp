/*
 * Turns a URL string, optionally relative to a base URL, into the parts of a UrlBuilder, using the
 * state machine of the URL Standard's basic URL parser. parse_url trims the ends, drops tabs and
 * newlines and repairs invalid UTF-8, then runs UrlBuilder::parse and finish on one thread_local
 * builder. parse walks the input with a single index p. A state that hands the current byte to
 * another state steps p back one, and a state that consumes a run sets p just before the run's
 * end, because the loop adds one. Authority, host and port text is read from the input between
 * buffer_start and p.
 */
#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "url/builder.h"
#include "url/character_sets.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/scheme.h"

namespace lw {
namespace {

// Bytes that end a run the authority and host states may skip over in one go.
constexpr url::ByteSet kAuthorityStop = url::ByteSet{}.with("@/?#\\");
// Brackets stop the host run so that the host state can track whether a ':' lies inside an IPv6
// literal.
constexpr url::ByteSet kHostStop = url::ByteSet{}.with(":[]/?#\\");

// Bytes that end a path segment, and those the path state stops at to end or escape,
// so that one pass over a segment does both.
constexpr url::ByteSet kPathEnd = url::ByteSet{}.with("/?#");
constexpr url::ByteSet kSpecialPathEnd = kPathEnd.with("\\");
constexpr url::ByteSet kPathStop = url::kPathSet.with("/");
constexpr url::ByteSet kSpecialPathStop = kPathStop.with("\\");

bool is_scheme_byte(char c) { return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.'; }

// True when s opens with a drive letter that is either the whole of s or is followed by a slash,
// backslash, '?' or '#': "c:/x" and "c:" pass, "c:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !url::is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  // (s[2] | 0x20) folds 'E' to 'e', so "%2e" and "%2E" both count as a dot.
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// Covers "..", ".%2e", "%2e." and "%2e%2e" in either case of the 'e'. A four-byte form is split
// either after its first byte or after its third, so ".%2E" is tested as "." then "%2E".
bool is_double_dot(std::string_view s) {
  auto dot = [](std::string_view part) { return is_single_dot(part); };
  if (s == "..") return true;
  if (s.size() == 4)
    return (dot(s.substr(0, 1)) && dot(s.substr(1))) || (dot(s.substr(0, 3)) && dot(s.substr(3)));
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3));
  return false;
}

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

// What the input holds of the two things most links lack: a tab or newline to remove,
// and bytes past ASCII whose UTF-8 must be checked. One pass, eight bytes at a time.
struct InputScan {
  bool tab_or_newline = false;
  bool non_ascii = false;
};

// A byte at or above 0x80 leaves its high bit in high, and a byte below 0x0E sets a high bit in
// below_0e through (x - 0x0E) & ~x. memcpy loads each eight-byte word with no alignment demand.
// Tab (0x09), LF (0x0A) and CR (0x0D) all lie below 0x0E, so none of them can slip past the cheap
// test.
InputScan scan_input(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  std::uint64_t high = 0;
  std::uint64_t below_0e = 0;  // a high bit set where some byte lies below 0x0E
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
    below_0e |= (word - kOnes * 0x0e) & ~word;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    high |= c;
    // Tail bytes set bit 0x80 directly, so the test against kHigh reads the results of both loops
    // alike.
    if (c < 0x0e) below_0e |= 0x80;
  }
  InputScan scan;
  scan.non_ascii = (high & kHigh) != 0;
  // Bytes below 0x0E are rare enough to look for the three exactly only then.
  if (below_0e & kHigh) {
    scan.tab_or_newline = text.find_first_of("\t\n\r") != std::string_view::npos;
  }
  return scan;
}

}  // namespace

// false when the input is not a valid URL. reset clears what the last parse left behind, because
// one builder serves many calls. at casts through unsigned char, so bytes come out as 0 to 255 and
// never equal kEof.
bool UrlBuilder::parse(std::string_view in, const Url* base) {
  reset();
  constexpr int kEof = -1;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  auto is_slash = [&](int c) { return c == '/' || (special() && c == '\\'); };

  State state = State::kSchemeStart;
  // Authority flags: whether an '@' has ended a run of credentials, whether the host scan is
  // inside '[...]', and whether a ':' has switched credentials from username to password.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  size_t buffer_start = 0;  // where the authority, host and port texts begin in the input

  // Once a base URL's path and query are taken over, "?" starts a query of its own and "#"
  // a fragment; true when c begins a relative path instead, which drops the query.
  auto starts_path_after_base = [&](int c) {
    if (c == '?') {
      query = {};
      has_query = true;
      state = State::kQuery;
    } else if (c == '#') {
      has_fragment = true;
      state = State::kFragment;
    } else if (c != kEof) {
      query = {};
      has_query = false;
      state = State::kPath;
      return true;
    }
    return false;
  };

  // p reaches n exactly once, where at yields kEof. The check after the switch ends the loop
  // unless that state stepped p back to hand the end to another state.
  for (size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          size_t end = p + 1;
          while (end < n && is_scheme_byte(in[end])) ++end;
          buffer.resize(end - p);
          for (size_t i = p; i < end; ++i) buffer[i - p] = ascii_lower(in[i]);
          p = end - 1;
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // The decrement may wrap p at 0; the loop's increment then brings it back, and the same
          // byte is reread in the no-scheme state.
          --p;
        }
        break;

      case State::kScheme:
        // The scheme start state took every scheme byte, so the scheme ends here.
        if (c == ':') {
          set_scheme(buffer);
          buffer.clear();
          if (type == url::kFile) {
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
          // No ':' follows the scheme run. Everything read so far is dropped and parsing restarts
          // in the no-scheme state at position 0, which p wraps round to on the increment.
          buffer.clear();
          scheme.clear();
          type = url::kNotSpecial;
          state = State::kNoScheme;
          p = static_cast<size_t>(-1);
        }
        break;

      case State::kNoScheme:
        // Against an opaque-path base only a lone fragment resolves: "#f" against "mailto:x" keeps
        // that base's scheme, path and query.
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
          if (starts_path_after_base(c)) {
            shorten_path();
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
          // A later '@' means the earlier one belonged to the credentials, so "%40" takes its
          // place: "a@b@h" gives username "a%40b" and host "h". Only the first ':' separates
          // username from password; later ones go through kUserinfoSet like any other byte.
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
            if (url::kUserinfoSet.has(u)) {
              url::percent_encode_byte(u, target);
            } else {
              target.push_back(b);
            }
          }
          buffer_start = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // An '@' right at the end of the authority leaves no host, which fails. Otherwise p
          // rewinds to buffer_start, which is just past the last '@' or at the authority's start,
          // and the host state reads from there.
          if (at_sign_seen && buffer_start == p) return false;
          p = buffer_start - 1;
          state = State::kHost;
        } else {
          // Jumps to just before the next kAuthorityStop byte or the end, so the loop's increment
          // lands on it.
          p = url::find_first_in(in, p + 1, kAuthorityStop) - 1;
        }
        break;

      case State::kHost:
        // A ':' inside brackets belongs to an IPv6 literal such as "[::1]" and does not start a
        // port.
        if (c == ':' && !inside_brackets) {
          if (buffer_start == p) return false;
          if (!url::parse_host(in.substr(buffer_start, p - buffer_start), special(), host)) return false;
          has_host = true;
          buffer_start = p + 1;
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // Only special schemes refuse an empty host; for other schemes the empty text goes to
          // parse_host.
          if (special() && buffer_start == p) return false;
          if (!url::parse_host(in.substr(buffer_start, p - buffer_start), special(), host)) return false;
          has_host = true;
          state = State::kPathStart;
          --p;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          p = url::find_first_in(in, p + 1, kHostStop) - 1;
        }
        break;

      case State::kPort:
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
          // digits accumulate in the input
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (p != buffer_start) {
            // value is at most 65535 before each multiply, so it cannot overflow: "99999" fails at
            // its fifth digit. A port equal to the scheme's default is stored as -1. An empty
            // port, as in "h:", leaves port untouched, and any non-digit such as in "h:8a" fails.
            std::uint32_t value = 0;
            for (size_t i = buffer_start; i < p; ++i) {
              value = value * 10 + (in[i] - '0');
              if (value > 65535) return false;
            }
            port = static_cast<std::int32_t>(value) == url::default_port(type)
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
        // A file URL always gets a host, empty to begin with. Without a leading slash, a file base
        // supplies its host, path and query.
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
          if (starts_path_after_base(c)) {
            // A path that starts with a drive letter replaces the base path outright instead of
            // shortening it.
            if (!starts_with_drive_letter(in.substr(p))) {
              shorten_path();
            } else {
              path.clear();
              segments = 0;
            }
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
          // A single slash against a file base keeps the base's host. Unless the input starts with
          // a drive letter, it also keeps the base path's first segment when that segment is a
          // normalised drive letter: base "/C:/dir/x" gives "C:". For "/C:", find returns npos,
          // and npos - 1 makes substr take the rest.
          if (base && base->scheme() == "file") {
            host.assign(base->hostname());
            has_host = base->has_host();
            if (!starts_with_drive_letter(in.substr(p)) && base->pathname().size() >= 3) {
              std::string_view base_path = base->pathname();
              std::string_view first = base_path.substr(1, base_path.find('/', 1) - 1);
              if (url::is_normalized_drive_letter(first)) push_segment(first);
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
          if (url::is_drive_letter(text)) {
            buffer.assign(text);
            state = State::kPath;
          } else if (text.empty()) {
            host.clear();
            has_host = true;
            state = State::kPathStart;
          } else {
            host.clear();
            if (!url::parse_host(text, true, host)) return false;
            if (host == "localhost") host.clear();
            has_host = true;
            state = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        // One leading slash or backslash is consumed; any other byte is reread in the path state.
        // For other schemes only '/' is consumed, and at the end of input the path stays empty.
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

      case State::kPath: {
        const url::ByteSet& ends = special() ? kSpecialPathEnd : kPathEnd;
        if (c == kEof || ends.has(static_cast<unsigned char>(c))) {
          const bool slash = c == '/' || c == '\\';
          // A dot segment starts with "." or its escape "%2e".
          const bool may_be_dots = !buffer.empty() && (buffer[0] == '.' || buffer[0] == '%');
          // ".." and its escapes remove the last segment, and "." adds none. Before '?', '#' or
          // the end, either one pushes an empty segment so that the path ends in a slash:
          // "/a/b/.." becomes "/a/".
          if (may_be_dots && is_double_dot(buffer)) {
            shorten_path();
            if (!slash) push_segment("");
          } else if (may_be_dots && is_single_dot(buffer)) {
            if (!slash) push_segment("");
          } else {
            // In a file URL a drive letter as the first segment, such as "c|", is rewritten as
            // "c:".
            if (type == url::kFile && segments == 0 && url::is_drive_letter(buffer)) buffer[1] = ':';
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
          // The segment is gathered in one pass. find_first_in halts at each byte of stops; a halt
          // at n or at a byte of ends finishes the scan, and any other halt byte is appended
          // escaped before the scan resumes after it. The runs between halts are copied with one
          // append each, and p ends just before the byte that ended the segment.
          size_t run = p;
          size_t end = p;
          const url::ByteSet& stops = special() ? kSpecialPathStop : kPathStop;
          while (true) {
            end = url::find_first_in(in, end, stops);
            if (end == n || ends.has(static_cast<unsigned char>(in[end]))) break;
            buffer.append(in.data() + run, end - run);
            url::percent_encode_byte(static_cast<unsigned char>(in[end]), buffer);
            run = ++end;
          }
          buffer.append(in.data() + run, end - run);
          p = end - 1;
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          has_query = true;
          state = State::kQuery;
        } else if (c == '#') {
          has_fragment = true;
          state = State::kFragment;
        } else if (c == ' ') {
          // A space becomes "%20" only when '?' or '#' follows it. C0 controls are escaped, and
          // every other byte is copied as it is.
          int next = at(p + 1);
          if (next == '?' || next == '#') {
            path.append("%20");
          } else {
            path.push_back(' ');
          }
        } else if (c != kEof) {
          auto u = static_cast<unsigned char>(c);
          if (url::kC0ControlSet.has(u)) {
            url::percent_encode_byte(u, path);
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
          // The query runs to the first '#' and is escaped in one call, with kSpecialQuerySet for
          // special schemes. escaped_query is written only when some byte needs escaping.
          size_t end = in.find('#', p);
          if (end == std::string_view::npos) end = n;
          query = url::percent_encoded(in.substr(p, end - p),
                                       special() ? url::kSpecialQuerySet : url::kQuerySet, escaped_query);
          p = end - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // The fragment is the rest of the input, escaped with kFragmentSet, and p jumps to the
          // end.
          fragment = url::percent_encoded(in.substr(p), url::kFragmentSet, escaped_fragment);
          p = n - 1;
        }
        break;
    }
    if (p == n) break;
  }
  return true;
}

std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  // The size limit is checked before trimming. Trimming removes leading and trailing bytes up to
  // 0x20, which are the C0 controls and space.
  if (raw.size() > kMaxInput) return std::nullopt;
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);

  thread_local UrlBuilder builder;
  std::string_view input = raw;
  const InputScan scan = scan_input(raw);
  if (scan.tab_or_newline) {
    // Tabs and newlines anywhere are removed by copying the runs between them into builder.input,
    // which the thread_local builder keeps from call to call.
    std::string& copy = builder.input;
    copy.clear();
    size_t run = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') continue;
      copy.append(raw.data() + run, i - run);
      run = i + 1;
    }
    copy.append(raw.data() + run, raw.size() - run);
    input = copy;
  }
  // input may view builder.input, so the repaired text is built in a separate string and swapped
  // in rather than written over the bytes still being read.
  if (scan.non_ascii && !is_valid_utf8(input)) {
    std::string fixed;
    append_utf8_replacing_invalid(input, fixed);
    builder.input.swap(fixed);
    input = builder.input;
  }
  if (!builder.parse(input, base)) return std::nullopt;
  return builder.finish();
}

}  // namespace lw
