#include "connection/url.hpp"

#include <idn2.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/utf8.hpp"

// Domain to ASCII. The standard asks for UTS #46 ToASCII with CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=false and IgnoreInvalidPunycode=false. What is done here:
//  - the three full stops that UTS #46 maps to "." (U+3002, U+FF0E, U+FF61) become "."
//    first, and the domain is handled label by label;
//  - a label that is all ASCII and does not begin with "xn--" is only lower-cased, which is
//    exactly what ToASCII does to it with these settings (so "a_b", "-a", "ab--c" and long
//    labels pass, as in browsers);
//  - every other label goes through idn2_lookup_u8 with IDN2_NONTRANSITIONAL (UTS #46
//    mapping and NFC, then the IDNA2008 checks including bidi and CONTEXTJ, punycode and
//    its round trip for "xn--" labels); STD3 rules stay off.
//  - a label that only IDNA2008 refuses, for code points UTS #46 keeps (symbols and emoji
//    such as U+2603), is looked up again without that check and accepted when every
//    code point of the result checks out (symbol_label_to_ascii).
// Known gaps, all on the strict side (a failure where a browser would succeed): the
// symbol rule above does not cover labels with deviation characters, right-to-left text,
// ASCII other than letters, digits and hyphens, or code points IDNA2008 allows only in
// context; libidn2 applies hyphen rules and the 63-byte label limit to non-ASCII and
// "xn--" labels, checks CONTEXTO rules, and checks bidi per label rather than per domain.
// The README lists these for users.

namespace glimmerton {

namespace {

constexpr char32_t END = 0x110000;  // the EOF code point: beyond every scalar value

// ---- code points -------------------------------------------------------------------

std::u32string decode_utf8(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_decode_next(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

void append_utf8(char32_t cp, std::string& out) { utf8_append(out, cp); }

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(cp, out);
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// ---- percent-encoding --------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any_of = [c](std::u32string_view chars) { return chars.find(c) != chars.npos; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any_of(U" \"<>`");
    case EncodeSet::Query:
      return any_of(U" \"#<>");
    case EncodeSet::SpecialQuery:
      return any_of(U" \"#<>'");
    case EncodeSet::Path:
      return any_of(U" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any_of(U" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void percent_encode_byte(unsigned char byte, std::string& out) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(HEX[byte >> 4]);
  out.push_back(HEX[byte & 0x0F]);
}

// UTF-8 percent-encode one code point with the given set, appending to out.
void percent_encode(char32_t c, EncodeSet set, std::string& out) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(c, bytes);
  for (char b : bytes) percent_encode_byte(static_cast<unsigned char>(b), out);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// ---- schemes -----------------------------------------------------------------------

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : SPECIAL_SCHEMES) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// ---- hosts -------------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser. Values are capped at 2^32: every later comparison is against a
// bound no larger than that, so the cap keeps huge parts from overflowing without changing
// a result.
struct Ipv4Number {
  std::uint64_t value;
  bool non_decimal;
};
constexpr std::uint64_t IPV4_CAP = std::uint64_t{1} << 32;

std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  bool non_decimal = false;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    non_decimal = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    non_decimal = true;
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0, true};
  std::uint64_t value = 0;
  for (char ch : input) {
    const char32_t c = static_cast<unsigned char>(ch);
    const bool ok = radix == 16 ? is_ascii_hex(c) : radix == 10 ? is_ascii_digit(c)
                                                                : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    value = value * radix + hex_value(c);
    if (value > IPV4_CAP) value = IPV4_CAP;
  }
  return Ipv4Number{value, non_decimal};
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(number->value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : END; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != END) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != END) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == END) return std::nullopt;
    } else if (at(pointer) != END) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(HEX[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// libidn2's lookup of one label, which must hold no NUL: the output, or its error code.
struct Lookup {
  int rc;
  std::string output;
};
Lookup idn2_lookup(const std::string& label, int flags) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                reinterpret_cast<std::uint8_t**>(&raw), flags);
  const std::unique_ptr<char, Idn2Free> owned(raw);
  if (rc != IDN2_OK || !owned) return {rc == IDN2_OK ? IDN2_MALLOC : rc, {}};
  return {IDN2_OK, owned.get()};
}

// The Unicode form of an ASCII label ("xn--" labels decoded), as code points.
std::optional<std::u32string> label_to_unicode(const std::string& ascii) {
  char* raw = nullptr;
  const int rc = idn2_to_unicode_8z8z(ascii.c_str(), &raw, 0);
  const std::unique_ptr<char, Idn2Free> owned(raw);
  if (rc != IDN2_OK || !owned) return std::nullopt;
  return decode_utf8(owned.get());
}

// Deviation characters, and U+1E9E, which maps to one: transitional processing would
// change them where the standard keeps them.
bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D || c == 0x1E9E; }

// Blocks holding right-to-left letters and Arabic digits: a label with one is a bidi
// label, whose rules only the full IDNA2008 lookup checks.
bool is_in_rtl_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool is_ldh(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-'; }

// A code point the label may hold as it stands: valid under IDNA2008 as itself, or one
// that only IDNA2008 disallows (symbols such as U+2603) and UTS #46 keeps unchanged.
bool keeps_as_itself(char32_t c) {
  std::string text;
  append_utf8(c, text);
  const std::u32string self(1, c);
  const Lookup strict = idn2_lookup(text, IDN2_NONTRANSITIONAL);
  if (strict.rc == IDN2_OK) return label_to_unicode(strict.output) == self;
  if (strict.rc != IDN2_DISALLOWED) return false;
  const Lookup mapped = idn2_lookup(text, IDN2_TRANSITIONAL);
  return mapped.rc == IDN2_OK && label_to_unicode(mapped.output) == self;
}

// The standard's ToASCII accepts code points that UTS #46 marks valid although IDNA2008
// disallows them (symbols, emoji); libidn2's non-transitional lookup refuses them.
// Its transitional lookup skips that check and maps like the non-transitional one for
// labels without deviation characters, so it serves when the result is checked: every
// code point of the mapped label must be one the label may hold as itself, the label
// may not be a bidi label, and its ASCII must be letters, digits and hyphens (libidn2
// drops other ASCII in this mode). Anything else stays refused.
std::optional<std::string> symbol_label_to_ascii(const std::string& label) {
  const std::u32string input = decode_utf8(label);
  for (char32_t c : input) {
    if (is_deviation(c) || (c < 0x80 && !is_ldh(c))) return std::nullopt;
  }
  const Lookup mapped = idn2_lookup(label, IDN2_TRANSITIONAL);
  if (mapped.rc != IDN2_OK) return std::nullopt;
  const auto unicode = label_to_unicode(mapped.output);
  if (!unicode || unicode->empty()) return std::nullopt;
  for (char32_t c : *unicode) {
    if (c < 0x80) {
      if (!is_ldh(c)) return std::nullopt;
    } else if (is_in_rtl_block(c) || !keeps_as_itself(c)) {
      return std::nullopt;
    }
  }
  return mapped.output;
}

std::optional<std::string> label_to_ascii(std::string_view label) {
  bool ascii = true;
  for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered;
  if (ascii) {
    for (char c : label) lowered.push_back(ascii_lower(c));
    if (!lowered.starts_with("xn--")) return lowered;
  }
  // libidn2 reads a C string; a NUL would silently cut the label short. NUL is a
  // forbidden domain code point, so the domain fails either way.
  if (label.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(label);
  Lookup lookup = idn2_lookup(input, IDN2_NONTRANSITIONAL);
  if (lookup.rc == IDN2_OK) return std::move(lookup.output);
  if (lookup.rc != IDN2_DISALLOWED) return std::nullopt;
  if (!ascii) return symbol_label_to_ascii(input);
  // An "xn--" label of such code points stands when it decodes and encodes back to itself,
  // so that a serialized host parses to the same host again.
  const auto unicode = label_to_unicode(lowered);
  if (!unicode || symbol_label_to_ascii(to_utf8(*unicode)) != lowered) return std::nullopt;
  return lowered;
}

// Domain to ASCII with beStrict false, on UTF-8 text.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string text;
  text.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size();) {
    const std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
      text.push_back('.');
      i += 3;
    } else {
      text.push_back(domain[i]);
      ++i;
    }
  }
  std::string result;
  bool first = true;
  for (std::string_view label : split_on_dots(text)) {
    auto ascii = label_to_ascii(label);
    if (!ascii) return std::nullopt;
    if (!first) result.push_back('.');
    result += *ascii;
    first = false;
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    percent_encode(c, EncodeSet::C0Control, out);
  }
  return out;
}

// The host parser, answering the serialized host.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    // Appended rather than joined with operator+: g++ 12 at -O3 reports a false
    // -Wrestrict inside libstdc++ for `"[" + std::string`.
    std::string out = "[";
    out += serialize_ipv6(*address);
    out += ']';
    return out;
  }
  if (is_opaque) return parse_opaque_host(input);
  // Invalid UTF-8 would decode to U+FFFD, which domain to ASCII refuses.
  const std::string domain = percent_decode(to_utf8(input));
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

// ---- paths -------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// ---- the state machine -------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  bool opaque = false;
  std::string opaque_path;
  std::optional<std::string> query, fragment;

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && path[0].size() == 2 &&
        is_windows_drive_letter(path[0]) && path[0][1] == ':') {
      return;
    }
    if (!path.empty()) path.pop_back();
  }
};

std::u32string preprocess(std::string_view raw) {
  const std::u32string decoded = decode_utf8(raw);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  return input;
}

std::optional<Record> run_parser(const std::u32string& input) {
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? input[static_cast<std::size_t>(i)] : END; };

  Record url;
  const SpecialScheme* special = nullptr;
  State state = State::SchemeStart;
  std::u32string buffer;     // scheme, authority, host, port, file host
  std::string path_segment;  // the path segment being built, already percent-encoded
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t pointer = 0;

  for (;;) {
    const char32_t c = at(pointer);
    const bool special_backslash = special && c == '\\';
    switch (state) {
      case State::SchemeStart:
        // Without a base URL, input that does not begin with a scheme fails.
        if (!is_ascii_alpha(c)) return std::nullopt;
        buffer.push_back(static_cast<char32_t>(ascii_lower(static_cast<char>(c))));
        state = State::Scheme;
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char32_t>(ascii_lower(static_cast<char>(c))));
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          special = special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;  // no scheme, and no base to resolve against
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : buffer) {
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(code_point, EncodeSet::Userinfo,
                           password_token_seen ? url.password : url.username);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || special_backslash) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return std::nullopt;
            }
            if (special && special->default_port == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          const std::string text = to_utf8(buffer);
          if (is_windows_drive_letter(text)) {
            // The drive letter is the first path segment, not a host.
            path_segment = text;
            buffer.clear();
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host = "";
            url.host = std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != END) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == END || c == '/' || special_backslash || c == '?' || c == '#') {
          const bool slash = c == '/' || special_backslash;
          if (is_double_dot(path_segment)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(path_segment)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(path_segment)) {
              path_segment[1] = ':';
            }
            url.path.push_back(path_segment);
          }
          path_segment.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          percent_encode(c, EncodeSet::Path, path_segment);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          const char32_t next = at(pointer + 1);
          url.opaque_path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != END) {
          percent_encode(c, EncodeSet::C0Control, url.opaque_path);
        }
        break;

      case State::Query:
        // UTF-8 encoding is stateless, so each code point is encoded as it comes.
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != END) {
          percent_encode(c, special ? EncodeSet::SpecialQuery : EncodeSet::Query, *url.query);
        }
        break;

      case State::Fragment:
        if (c != END) percent_encode(c, EncodeSet::Fragment, *url.fragment);
        break;
    }
    if (pointer >= n) break;
    ++pointer;
  }
  return url;
}

}  // namespace

std::string Url::href() const {
  // Built by appending only (see parse_host on g++ 12's -Wrestrict and operator+).
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.starts_with("//")) {
    // Keeps a host-less path such as "//x" from reading back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  auto record = run_parser(preprocess(input));
  if (!record) return std::nullopt;
  Url url;
  url.scheme = std::move(record->scheme);
  url.username = std::move(record->username);
  url.password = std::move(record->password);
  url.host = std::move(record->host);
  url.port = record->port;
  if (record->opaque) {
    url.path = std::move(record->opaque_path);
  } else {
    for (const auto& segment : record->path) {
      url.path += '/';
      url.path += segment;
    }
  }
  url.query = std::move(record->query);
  url.fragment = std::move(record->fragment);
  return url;
}

}  // namespace glimmerton
