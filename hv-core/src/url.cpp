/*
 * Splits URL text into scheme, credentials, host, port, path, query and fragment, normalises each,
 * and writes the result back out or derives an origin from it. parse_url cuts the text from the
 * outside in: the fragment and query go first, then the authority is separated from the path, so
 * later steps needn't look for "#" or "?". Hosts of special schemes are percent-decoded, mapped to
 * ASCII and tried as IPv4, while other hosts stay opaque; a bracketed host is read as IPv6 in both
 * cases. Failure is an empty optional, passed up unchanged from the host parsers. The userinfo
 * functions at the end work on the raw text instead, so they can also handle text that does not
 * parse.
 */
#include "hv/core/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <vector>

#include "hv/core/text.hpp"

namespace hv::core {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives the port a scheme implies, so that parse_url can drop a port that says nothing new. "file"
// is special but has no entry here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes treat a backslash as a slash, require a host (except "file") and have their
// hosts read as domain names or IPv4 addresses.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

void percent_encode_byte(std::string& out, unsigned char b) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[b >> 4];
  out += hex[b & 0xF];
}

// Bytes above 0x7E are in the set, so DEL and each byte of a multi-byte UTF-8 character are
// encoded: the two bytes C3 A9 become "%C3%A9". The other sets build on this one and inherit that.
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }

bool in_path_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' ||
         b == '?' || b == '`' || b == '{' || b == '}';
}

bool in_query_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}

// The apostrophe is encoded in the query of a special URL and left alone in other queries.
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }

bool in_fragment_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}

// Covers the delimiters of the authority itself, so an encoded user name or password can't be
// mistaken for the ":" or "@" that serialize_url writes around it.
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
         b == '|';
}

// Encodes the bytes the predicate picks and copies the others. None of the sets here contains "%",
// so existing escapes pass through: "%20" stays "%20" rather than turning into "%2520", and
// encoding an already encoded part again changes nothing.
template <class Pred>
std::string percent_encode(std::string_view s, Pred in_set) {
  std::string out;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (in_set(b)) {
      percent_encode_byte(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

// A "%" without two hex digits after it is copied as it stands, so "%zz" survives. In a domain,
// such a leftover "%" is then refused by is_forbidden_domain_byte.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// --- IPv4 ---------------------------------------------------------------------------

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                 : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address, judging by its last label alone. Once this is
// true there is no way back to a domain name: "foo.1" goes to parse_ipv4 and fails there.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  // One trailing dot is ignored, so "1.2.3.4." still counts as an address; parse_ipv4 drops the
  // same dot.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  // A bare "0x" passes, since there are no digits to refuse, and ipv4_number reads it as 0.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_hex_digit(c)) return false;
    }
    return true;
  }
  return false;
}

// Reads one part in the radix its prefix selects: "0x10" is 16, "010" is 8 and "10" is 10. A digit
// outside the radix fails, so "08" is refused instead of being read as decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // What is left after a bare "0x" is empty and counts as zero. Input that was empty from the
  // start was refused above.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex_digit(c)) {
      d = hex_digit_value(c);
    } else if (radix == 10 && is_digit(c)) {
      d = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Checking after each digit keeps `v` within 40 bits, so the next multiplication by at most 16
    // can't overflow 64 bits however long the part is.
    if (v > 0xFFFFFFFFFFull) return std::nullopt;  // far beyond any valid part
  }
  return v;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Each part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier ones leave. With two parts that is three bytes,
  // a limit of 1 << 24, so "127.1" is 1 + (127 << 24), written as 127.0.0.1. The shift runs from 8
  // for four parts to 32 for one, hence the 64-bit type.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out += '.';
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end give '\0', which matches no digit, dot or colon, so the lookahead below
  // needs no bounds checks of its own.
  auto at = [&](std::size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // `compress` holds the index just after the one zero piece counted for the "::". Since that
    // piece is counted, "::" has to stand for at least one zero.
    compress = ++piece;
  }
  while (p < in.size()) {
    // Guards the writes to `address`: text that goes on after eight pieces is refused.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the lengths of the two gaps undecided.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then neither ":" nor the end and is refused below.
    while (length < 4 && p < in.size() && is_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex, so go back and read them again as decimal.
      p -= length;
      // The dotted tail fills two pieces, so it must start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "01" fails here, whereas ipv4_number
            // would take it as octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece, the first in the high byte: 192.168 becomes 192 * 256
        // + 168, or 0xC0A8. The piece index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" at the end promises a piece that isn't there.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2", address[0] is 1,
    // `compress` is 2 and address[2] is 2, so there is one swap, of address[7] with address[2],
    // leaving zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and a lone zero piece is
    // never shortened.
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A preceding piece has already written its own ":", so one more makes "::"; at the very
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    unsigned v = address[i];
    // The body runs at least once, so a zero piece outside the shortened run is written as "0".
    do {
      h.insert(h.begin(), hex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += h;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Hosts --------------------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after decoding and ASCII mapping, so a delimiter smuggled in as an escape is still
// refused: "a%2Fb" decodes to "a/b" and fails on the slash.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Lowercases plain ASCII names directly and sends the rest through ICU's UTS #46 processing. ASCII
// names with an "xn--" label take the ICU route too, because their encoded form has to be
// validated.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered = ascii_lower(domain);
  bool punycode = false;
  for (auto label : split(lowered, '.')) punycode = punycode || label.substr(0, 4) == "xn--";
  if (ascii && !punycode) return lowered;

  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                    UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // The first buffer size is an estimate. On overflow ICU returns the length it needs, and status
  // and info must be reset before the second call, as ICU functions do nothing when entered with a
  // failure status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(n), '\0');
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  uidna_close(idna);
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked by URL hosts.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Problems with the name itself are reported in info.errors, not in `status`, so both have to be
  // checked.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // Mapping can remove characters altogether, and empty labels are among the ignored errors, so a
  // name may end up empty here.
  if (out.empty()) return std::nullopt;
  return out;
}

// A special URL's host. None on failure.
std::optional<std::string> parse_special_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // The test runs on the mapped name, so digits that were percent-encoded in the input are
  // recognised as an address as well.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// A non-special URL's (opaque) host. None on failure.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  // Brackets mean IPv6 here too, but otherwise the host is neither decoded nor lowercased, and
  // "1.2.3" stays ordinary text.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return percent_encode(input, in_c0_control_set);
}

// --- Paths --------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// `p` begins after the host (or is the whole path of a host-less URL).
std::string parse_path(std::string_view p, bool special) {
  std::string normalized(p);
  // Backslashes become slashes before splitting, so that "a\..\b" is resolved segment by segment.
  // `normalized` also owns the characters that `rest` and `pieces` point into.
  if (special) {
    for (char& c : normalized) {
      if (c == '\\') c = '/';
    }
  }
  if (normalized.empty()) return special ? "/" : "";
  std::string_view rest = normalized;
  if (rest.front() == '/') rest.remove_prefix(1);
  auto pieces = split(rest, '/');
  std::vector<std::string> segments;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const bool last = k + 1 == pieces.size();
    if (is_double_dot(pieces[k])) {
      // A ".." at the root has nothing to remove and is dropped, so a path can't climb above its
      // start.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty segment behind, which becomes the trailing slash:
      // "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(pieces[k])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(pieces[k], in_path_set));
    }
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

std::size_t find_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars);
}

}  // namespace

// Takes absolute URLs, with no base to resolve against; text without a scheme gives nullopt.
// Anything of scheme shape before the first ":" is taken as the scheme, so "localhost:80" has
// scheme "localhost" and path "80".
std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // The views below (`rest`, `authority`, `host`) point into this copy. The result gets strings of
  // its own.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' ||
                                  input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;

  ParsedUrl url;
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  url.special = is_special(url.scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  // The fragment follows the first "#", the query the first "?" before it.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // A "#" with nothing after it still sets an empty fragment, which serialize_url writes back as
    // "#"; the query is handled the same way.
    url.fragment = percent_encode(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    url.query = percent_encode(rest.substr(mark + 1), url.special ? in_special_query_set : in_query_set);
    rest = rest.substr(0, mark);
  }

  const std::string_view slashes = url.special ? "/\\" : "/";
  auto is_slash = [&](char c) { return slashes.find(c) != std::string_view::npos; };

  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = find_any(rest, slashes);
      std::string_view host = rest.substr(0, end);
      // substr(npos) would throw, so a host that runs to the end of the text needs its own case.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      const bool drive_letter = host.size() == 2 && is_alpha(host[0]) &&
                                (host[1] == ':' || host[1] == '|');
      if (drive_letter) {
        url.path = parse_path("/" + std::string(host) + std::string(rest), true);
        return url;
      }
      if (!host.empty()) {
        auto parsed = parse_special_host(host);
        if (!parsed) return std::nullopt;
        if (*parsed != "localhost") url.host = *parsed;
      }
    }
    url.path = parse_path(rest, true);
    return url;
  }

  // A special URL has an authority even without slashes: "http:example.com" has host
  // "example.com".
  const bool has_authority =
      url.special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (!has_authority) {
    if (!rest.empty() && rest.front() == '/') {
      url.path = parse_path(rest, false);
    } else {
      // A path without a leading slash, as in "mailto:a@b", is opaque: it isn't split, dot
      // segments stay, and even spaces are kept.
      url.path = percent_encode(rest, in_c0_control_set);
    }
    return url;
  }

  // Authority: a special URL skips any run of slashes, a non-special one exactly two.
  if (url.special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else {
    rest.remove_prefix(2);
  }
  std::size_t end = find_any(rest, slashes);
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The last "@" ends the credentials; earlier ones belong to them and get encoded, so "a@b@host"
  // gives user name "a%40b". The first ":" before it separates the password.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t sep = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, sep), in_userinfo_set);
    if (sep != std::string_view::npos) url.password = percent_encode(userinfo.substr(sep + 1), in_userinfo_set);
    authority.remove_prefix(at + 1);
  }
  // The host ends at the first ":" outside brackets.
  std::size_t port_colon = std::string_view::npos;
  // The colons of an IPv6 address sit inside brackets and must not be taken for the start of the
  // port.
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') in_brackets = true;
    if (authority[k] == ']') in_brackets = false;
    if (authority[k] == ':' && !in_brackets) {
      port_colon = k;
      break;
    }
  }
  std::string_view host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps `value` small enough that it can't wrap, however many
        // digits follow.
        if (value > 65535) return std::nullopt;
      }
      if (default_port(url.scheme) != std::optional<std::uint16_t>(value)) {
        url.port = static_cast<std::uint16_t>(value);
      }
    }
  }
  if (url.special) {
    if (host.empty()) return std::nullopt;
    auto parsed = parse_special_host(host);
    if (!parsed) return std::nullopt;
    url.host = *parsed;
  } else if (!host.empty()) {
    auto parsed = parse_opaque_host(host);
    if (!parsed) return std::nullopt;
    url.host = *parsed;
  }
  url.path = parse_path(rest, url.special);
  return url;
}

// Returns scheme, host and any non-default port, or the text "null" when the URL has no such
// origin. A "blob" URL takes the origin of the http or https URL held in its path; the recursion
// goes one level deep, since the inner scheme is then not "blob".
std::string url_origin(const ParsedUrl& url) {
  if (url.scheme == "blob") {
    auto inner = parse_url(url.path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return url_origin(*inner);
    return "null";
  }
  if (!url.special || url.scheme == "file" || !url.host) return "null";
  std::string out = url.scheme + "://" + *url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

std::string serialize_url(const ParsedUrl& url) {
  std::string out = url.scheme + ":";
  if (url.host || url.scheme == "file") {
    out += "//";
    // An empty user name with a password is written as ":password@"; when both are empty the "@"
    // goes as well.
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += '@';
    }
    out += url.host.value_or("");
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (url.path.starts_with("//")) {
    out += "/.";  // keeps an empty first segment from reading as a host
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

// nullopt means either that the text didn't parse or that the URL has no host; callers can't tell
// the two apart here.
std::optional<std::string> url_host(std::string_view text) {
  std::optional<ParsedUrl> url = parse_url(text);
  if (!url) return std::nullopt;
  return std::move(url->host);
}

std::string_view url_userinfo(std::string_view url) {
  std::size_t start = 0;
  if (const std::size_t slashes = url.find("://"); slashes != std::string_view::npos) {
    start = slashes + 3;
  } else if (url.starts_with("//")) {
    start = 2;
  } else if (url.starts_with('/')) {
    return {};
  }
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return {};
  return url.substr(start, at + 1 - start);
}

std::string url_without_userinfo(std::string_view url) {
  const std::string_view userinfo = url_userinfo(url);
  if (userinfo.empty()) return std::string(url);
  // Works because the view points into `url`. The empty result has no such pointer, so it has to
  // be handled first.
  const std::size_t start = static_cast<std::size_t>(userinfo.data() - url.data());
  std::string out(url.substr(0, start));
  out += url.substr(start + userinfo.size());
  return out;
}

// Cuts the credentials where parse_url found them and leaves the rest of the text as written, not
// normalised. Text that doesn't parse or has no host, and "file" URLs, go to the broader cut of
// url_without_userinfo.
std::string parsed_url_without_userinfo(std::string_view url) {
  const std::optional<ParsedUrl> parsed = parse_url(url);
  if (!parsed || !parsed->host || parsed->scheme == "file") return url_without_userinfo(url);
  // Where the parser's authority stands in the text: after the scheme's ":" and its slashes,
  // up to the first slash, "?" or "#" (a backslash is a slash in a special URL). The parser
  // dropped tabs and line breaks, so they are skipped here as it skipped them.
  const std::size_t colon = url.find(':');
  // A ":" is sure to exist, because parse_url succeeded.
  std::size_t start = colon + 1;
  const std::string_view slashes = parsed->special ? "/\\" : "/";
  auto skipped = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  while (start < url.size() && (slashes.find(url[start]) != std::string_view::npos || skipped(url[start]))) ++start;
  std::size_t end = start;
  while (end < url.size() && slashes.find(url[end]) == std::string_view::npos && url[end] != '?' && url[end] != '#') {
    ++end;
  }
  // Looks for the last "@" of the authority, as the parser does, so an "@" in the path or query
  // stays untouched.
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += url.substr(start + at + 1);
  return out;
}

std::optional<std::string> userinfo_percent_forms(std::string_view url) {
  std::string_view userinfo = url_userinfo(url);
  if (userinfo.empty()) return std::nullopt;
  userinfo.remove_suffix(1);  // its last "@", which ends it
  std::string seen;
  bool path_mark = false;
  for (const char c : userinfo) {
    const auto b = static_cast<unsigned char>(c);
    const bool refused = c == '/' || c == '@' || c == '?' || c == '#' || b <= 0x20 || b == 0x7F;
    if (!refused || seen.find(c) != std::string::npos) continue;
    seen += c;
    // With one of these marks present, the span from url_userinfo may have run past the authority,
    // so the last "@" could belong to a later part; the note added at the end covers that case.
    path_mark = path_mark || c == '/' || c == '?' || c == '#';
  }
  if (seen.empty()) return std::nullopt;
  static const char* hex = "0123456789ABCDEF";
  std::vector<std::string> forms;
  for (const char c : seen) {
    const auto b = static_cast<unsigned char>(c);
    forms.push_back(quoted(std::string_view(&c, 1)) + " as %" + hex[b >> 4] + hex[b & 0xF]);
  }
  std::string out;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // Joins the forms as a phrase: "x", "x and y", or "x, y and z".
    if (i > 0) out += i + 1 == forms.size() ? " and " : ", ";
    out += forms[i];
  }
  if (path_mark) out += " (an \"@\" of a path, query or fragment is written %40)";
  return out;
}

}  // namespace hv::core
