/*
 * Checks one JSON value in a single forward pass and reports what its top-level "type" says. The
 * methods of Scanner form a recursive descent over one shared cursor, p_: each consumes its
 * construct and returns false at the first error, which run turns into an empty result. A failed
 * scan is never resumed, so no method puts the cursor back. Keys are decoded only in the outermost
 * object; nested strings are checked but not stored.
 */
#include "chat/event_scan.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "support/utf8.hpp"

namespace glimmerton {

namespace {

// Holds bare pointers into the caller's text, which must outlive it. One object serves one run,
// since p_ and kind_ are not reset.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<EventKind> run() {
    skip_space();
    if (!value(0, true)) return std::nullopt;
    skip_space();
    // Anything left over is an error: "{} {}" holds a valid first value but stops here. Empty or
    // blank text already failed in value.
    if (p_ != end_) return std::nullopt;
    return kind_;
  }

 private:
  bool at(char c) const { return p_ != end_ && *p_ == c; }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // The length test comes first, so a cut-off "tru" fails without a read past the end.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // `depth` counts the containers already open. `top` is true only for the outermost value, so
  // [{"type":"done"}] yields Other.
  bool value(std::size_t depth, bool top) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth + 1, top);
      case '[': return array(depth + 1);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(std::size_t depth, bool top) {
    // Bounds the recursion, and with it the stack used. The outermost container has depth 1, so
    // exactly MAX_JSON_DEPTH nested levels pass.
    if (depth > MAX_JSON_DEPTH) return false;
    ++p_;
    skip_space();
    if (at('}')) {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      if (!at('"')) return false;
      // string appends to its output, so an uncleared key would be joined to the one before it.
      key.clear();
      if (!string(top ? &key : nullptr)) return false;
      skip_space();
      if (!at(':')) return false;
      ++p_;
      skip_space();
      if (top && key == "type") {
        if (at('"')) {
          std::string type;
          if (!string(&type)) return false;
          kind_ = type == "done" ? EventKind::Done : type == "error" ? EventKind::Error : EventKind::Other;
        } else {
          if (!value(depth, false)) return false;
          // A later non-string "type" must undo an earlier "done", because the last value counts.
          kind_ = EventKind::Other;
        }
      } else if (!value(depth, false)) {
        return false;
      }
      skip_space();
      if (at(',')) {
        ++p_;
        // The next round demands a quote, which is how the trailing comma in {"a":1,} gets
        // rejected.
        skip_space();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return true;
    }
  }

  bool array(std::size_t depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    ++p_;
    skip_space();
    if (at(']')) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!value(depth, false)) return false;
      skip_space();
      if (at(',')) {
        ++p_;
        skip_space();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      return true;
    }
  }

  bool hex4(std::uint32_t* out) {
    if (end_ - p_ < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    *out = v;
    return true;
  }

  static void put_utf8(std::string* out, std::uint32_t c) { utf8_append(*out, static_cast<char32_t>(c)); }

  // Skips whole 8-byte words of string content that hold no quote, backslash or control
  // character; the byte loop after it finds the exact stop.
  void skip_plain() {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    // Gives a nonzero result exactly when some byte of v is zero: 0x00 - 0x01 wraps to 0xFF and
    // sets the high bit, while ~v masks bytes that had it set already.
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    while (end_ - p_ >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p_, 8);
      // XOR with a repeated character turns each matching byte into zero. The last term finds
      // control characters: 0x0A - 0x20 gives 0xEA, high bit set. A borrow can wrongly flag a
      // higher byte, but only above a real stop, so the answer for the whole word stays exact.
      const std::uint64_t stops = has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\')) |
                                  ((word - ONES * 0x20) & ~word & HIGHS);
      if (stops) return;
      p_ += 8;
    }
  }

  // A string at p_ (on its opening quote); decoded into *out when out is given.
  bool string(std::string* out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      skip_plain();
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      // `run` was taken before skip_plain, so this one append covers the skipped words and the
      // bytes after them.
      if (out) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      ++p_;  // backslash
      if (p_ == end_) return false;
      const char e = *p_++;
      char plain_char = 0;
      switch (e) {
        case '"': plain_char = '"'; break;
        case '\\': plain_char = '\\'; break;
        case '/': plain_char = '/'; break;
        case 'b': plain_char = '\b'; break;
        case 'f': plain_char = '\f'; break;
        case 'n': plain_char = '\n'; break;
        case 'r': plain_char = '\r'; break;
        case 't': plain_char = '\t'; break;
        case 'u': {
          std::uint32_t c = 0;
          if (!hex4(&c)) return false;
          // A low surrogate is valid only as the second half of a pair, which is consumed below.
          if (c >= 0xDC00 && c <= 0xDFFF) return false;
          if (c >= 0xD800 && c <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) put_utf8(out, c);
          // Goes on with the outer loop; falling out of the switch would also append plain_char,
          // still 0 here.
          continue;
        }
        default: return false;
      }
      if (out) out->push_back(plain_char);
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const char* start = p_;
    if (at('-')) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    // A leading zero stands alone. For "01" the scan stops before the 1, and the caller rejects
    // that as an unexpected character.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    bool plain_integer = true;
    if (at('.')) {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
      plain_integer = false;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
      plain_integer = false;
    }
    // Short integers always fit; anything else must not overflow a double, which JSON
    // libraries further on refuse.
    if (plain_integer && p_ - start <= 20) return true;
    return fits_double(std::string_view(start, static_cast<std::size_t>(p_ - start)));
  }

  // False only for overflow: underflow reads as zero everywhere.
  static bool fits_double(std::string_view text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc::result_out_of_range) return true;
    // Out of range either way; the value is 0.dddd times ten to the power
    // (integer digits - leading zero digits + exponent), so overflow means that is positive.
    std::size_t i = text[0] == '-' ? 1 : 0;
    long long integer_digits = 0;
    long long index = 0;
    long long first_significant = -1;
    bool fraction = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      if (text[i] == '.') {
        fraction = true;
        continue;
      }
      if (!fraction) ++integer_digits;
      if (first_significant < 0 && text[i] != '0') first_significant = index;
      ++index;
    }
    // All digits are zero, so the value is zero whatever the exponent.
    if (first_significant < 0) return true;
    long long exponent = 0;
    if (i < text.size()) {
      ++i;
      bool negative = false;
      if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
      for (; i < text.size(); ++i) {
        // Stops growing once it reaches a thousand million, so a very long exponent cannot
        // overflow the integer, yet its size still decides the result.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      }
      if (negative) exponent = -exponent;
    }
    // For 1e400 this is 1 - 0 + 400 = 401, an overflow; for 1e-400 it is -399, an underflow that
    // passes. In 0.0001e400 the first significant digit has index 4, giving 1 - 4 + 400 = 397.
    return integer_digits - first_significant + exponent <= 0;
  }

  const char* p_;
  const char* end_;
  EventKind kind_ = EventKind::Other;
};

}  // namespace

std::optional<EventKind> scan_event(std::string_view text) { return Scanner(text).run(); }

}  // namespace glimmerton
