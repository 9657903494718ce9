// The JSON writers: the pretty and compact forms, a value written a piece at a time or only
// its head, string literals and number texts.
#include "hv/core/json.hpp"
#include "hv/core/json_pieces.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "utf8_step.hpp"

namespace hv::core {

namespace {

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "NaN" : value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+16".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  char digits[32];
  std::size_t n = 0;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.' && n < sizeof digits) digits[n++] = sci[i];
  }
  int exponent = 0;
  std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  const std::string_view d(digits, n);

  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += d;
    } else {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (n <= int_len) {
        out += d;
        out.append(int_len - n, '0');
        out += ".0";
      } else {
        out += d.substr(0, int_len);
        out += '.';
        out += d.substr(int_len);
      }
    }
    return;
  }
  out += d[0];
  if (n > 1) {
    out += '.';
    out += d.substr(1);
  }
  out += 'e';
  char exp_buf[16];
  const auto exp_res = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exponent);
  out.append(exp_buf, exp_res.ptr);
}

template <class Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// 0: copied as is; 1: escaped; 2: start of a non-ASCII sequence. DEL and the C1 controls
// are escaped as well, so that printed JSON cannot drive a terminal either.
constexpr std::array<unsigned char, 256> kStringClass = [] {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = 1;
  t[0x7F] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int b = 0x80; b < 0x100; ++b) t[b] = 2;
  return t;
}();

// Of the eight bytes of `w` (little endian), those append_string must look at: below 0x20,
// '"', '\\', DEL, or not ASCII. The lowest byte marked is always one of them (bytes above it
// may be marked without being one).
std::uint64_t look_mask(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
         has_zero(w ^ (kOnes * 0x7F));
}

// The string's text between its quotes.
void append_string_body(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight plain bytes at a time while there are, then straight to the first one to look at.
    std::uint64_t word = 0;
    while (s.size() - i >= sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      const std::uint64_t mask = look_mask(word);
      if (mask != 0) {
        i += static_cast<std::size_t>(std::countr_zero(mask)) / 8;
        break;
      }
      i += sizeof word;
    }
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char cls = kStringClass[b];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      const Utf8Char ch = detail::decode_utf8_multibyte(s, i);
      if (ch.valid && ch.code > 0x9F) {
        i += ch.length;
        continue;
      }
      if (ch.valid) {  // C1
        out.append(s.data() + run, i - run);
        const char esc[6] = {'\\', 'u', '0', '0', kHex[ch.code >> 4], kHex[ch.code & 0xF]};
        out.append(esc, sizeof esc);
        i += ch.length;
        run = i;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      i += ch.length;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  append_string_body(out, s);
  out += '"';
}

// Where a text written a piece at a time is cut: pieces of about this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// The end of a slice of `s` from `start` of at most `most` bytes that no UTF-8 sequence
// crosses, so that each slice is escaped as the whole string is: the last byte that begins a
// character within three bytes of the cut. (The reader of a sequence never takes a byte that
// cannot continue it, so a cut before such a byte changes nothing; four continuation bytes in
// a row hold no sequence to cut.)
std::size_t slice_end(std::string_view s, std::size_t start, std::size_t most) {
  const std::size_t end = start + most;
  if (end >= s.size()) return s.size();
  const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  for (std::size_t cut = end; cut > start && cut + 3 >= end; --cut) {
    if (!continues(cut)) return cut;
  }
  return end;
}

class Writer {
 public:
  using Sink = std::function<void(std::string_view)>;

  // With `sink`, the text is handed to it a piece at a time (spill()). With `limit`, the
  // writing stops once the text holds that many bytes (a head of it).
  Writer(std::string& out, bool pretty, const Sink* sink = nullptr, std::size_t limit = SIZE_MAX)
      : out_(out), pretty_(pretty), sink_(sink), limit_(limit) {}

  void value(const Json& v, std::size_t level) {
    if (full()) return;
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        append_integer(out_, v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        append_integer(out_, v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isfinite(d)) {
          append_number(out_, d);
        } else {
          out_ += "null";
        }
        break;
      }
      case Json::value_t::string:
        string(v.get_ref<const Json::string_t&>());
        break;
      case Json::value_t::array: {
        const auto& items = v.get_ref<const Json::array_t&>();
        if (items.empty()) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        bool first = true;
        for (const Json& item : items) {
          if (full()) return;
          separator(first, level + 1);
          value(item, level + 1);
        }
        close(level, ']');
        break;
      }
      case Json::value_t::object: {
        const auto& members = v.get_ref<const Json::object_t&>();
        if (members.empty()) {
          out_ += "{}";
          break;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
          if (full()) return;
          separator(first, level + 1);
          string(key);
          if (full()) return;
          out_ += pretty_ ? ": " : ":";
          value(member, level + 1);
        }
        close(level, '}');
        break;
      }
      case Json::value_t::binary: {
        const auto& bytes = v.get_binary();
        if (bytes.empty()) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        bool first = true;
        for (const std::uint8_t byte : bytes) {
          if (full()) return;
          separator(first, level + 1);
          append_integer(out_, static_cast<unsigned>(byte));
        }
        close(level, ']');
        break;
      }
    }
  }

  // Hands what is written so far to the sink, once it is a piece's worth.
  void spill() {
    if (sink_ == nullptr || out_.size() < kPieceBytes) return;
    (*sink_)(out_);
    out_.clear();
  }

 private:
  std::string& out_;
  bool pretty_;
  const Sink* sink_;
  std::size_t limit_;

  bool full() const { return out_.size() >= limit_; }

  void string(std::string_view s) {
    if (limit_ != SIZE_MAX) return string_head(s);
    if (sink_ == nullptr || s.size() <= kPieceBytes) return append_string(out_, s);
    // A long string a slice at a time, so that its escaped text is never held whole.
    out_ += '"';
    for (std::size_t start = 0; start < s.size();) {
      const std::size_t end = slice_end(s, start, kPieceBytes);
      append_string_body(out_, s.substr(start, end - start));
      spill();
      start = end;
    }
    out_ += '"';
  }

  // A string, of which no more than the room left is read; one cut has no closing quote.
  void string_head(std::string_view s) {
    const std::size_t room = limit_ - std::min(limit_, out_.size());
    append_string(out_, s.substr(0, room));
    if (s.size() > room) out_.pop_back();
  }

  void separator(bool& first, std::size_t level) {
    spill();
    if (!first) out_ += ',';
    first = false;
    if (pretty_) {
      out_ += '\n';
      out_.append(2 * level, ' ');
    }
  }

  void close(std::size_t level, char bracket) {
    if (full()) return;
    if (pretty_) {
      out_ += '\n';
      out_.append(2 * level, ' ');
    }
    out_ += bracket;
  }
};

std::string write_json(const Json& value, bool pretty) {
  std::string out;
  out.reserve(128);
  Writer(out, pretty).value(value, 0);
  return out;
}

}  // namespace

std::string number_text(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::string to_pretty_json(const Json& value) { return write_json(value, true); }

std::string to_compact_json(const Json& value) { return write_json(value, false); }

void write_pretty_json(const Json& value, std::size_t level, const std::function<void(std::string_view)>& write) {
  std::string out;
  out.reserve(kPieceBytes + 1024);
  Writer writer(out, true, &write);
  writer.value(value, level);
  if (!out.empty()) write(out);
}

std::string compact_json_head(const Json& value, std::size_t max_bytes) {
  std::string out;
  Writer(out, false, nullptr, max_bytes).value(value, 0);
  return out;
}

std::string json_string_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

}  // namespace hv::core
