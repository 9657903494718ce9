#include "agent/agent_views.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "hv/cmd/api/request.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/workcopy/text_helpers.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

constexpr auto& member = hv::core::json_member;

bool is_true(const Json& item, std::string_view name) {
  const Json& v = member(item, name);
  return v.is_boolean() && v.get<bool>();
}

// The cell of a member followed by " ({})" or ": {}" with a second member when that is text.
std::string cell_with_note(const Json& item, std::string_view field, std::string_view note_field,
                           std::string_view open, std::string_view close) {
  std::string cell = cell_from_item(item, field);
  const Json& note = member(item, note_field);
  if (note.is_string()) {
    cell += open;
    cell += note.get_ref<const std::string&>();
    cell += close;
  }
  return cell;
}

// "r{}" with the "revision" of a config revision object when it is a signed 64-bit integer.
std::string revision_cell(const Json& config) {
  const std::optional<std::int64_t> revision = hv::core::json_int64(member(config, "revision"));
  return revision ? "r" + std::to_string(*revision) : "-";
}

// ---- The agent listener URL

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Percent-encode sets of the URL Standard, over bytes.
enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  const char l = ascii_lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The host of a special URL: percent-decoded, mapped to its ASCII form (UTS 46, as the URL
// Standard asks), checked for forbidden code points. None when it is no valid host.
std::optional<std::string> special_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.front() == '[') {
    if (raw.back() != ']') return std::nullopt;
    std::string out;
    for (const char c : raw) {
      if (!(is_ascii_digit(c) || hex_value(c) >= 0 || c == ':' || c == '.' || c == '[' ||
            c == ']')) {
        return std::nullopt;
      }
      out += ascii_lower(c);
    }
    return out;
  }
  const std::string decoded = percent_decode(raw);
  if (!hv::core::is_valid_utf8(decoded)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                    UIDNA_NONTRANSITIONAL_TO_ASCII,
                                &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::array<char, 1024> buffer{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna, decoded.data(), static_cast<int32_t>(decoded.size()),
                             buffer.data(), static_cast<int32_t>(buffer.size()), &info, &status);
  uidna_close(idna);
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
  std::string host(buffer.data(), static_cast<std::size_t>(length));
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || ch == '#' || ch == '%' || ch == '/' || ch == ':' ||
        ch == '<' || ch == '>' || ch == '?' || ch == '@' || ch == '[' || ch == '\\' ||
        ch == ']' || ch == '^' || ch == '|') {
      return std::nullopt;
    }
  }
  return host;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    const std::string l = {ascii_lower(s[0]), ascii_lower(s[1]), ascii_lower(s[2]),
                           ascii_lower(s[3])};
    return l == ".%2e" || l == "%2e.";
  }
  return s.size() == 6 && ascii_lower(s[2]) == 'e' && ascii_lower(s[5]) == 'e' && s[0] == '%' &&
         s[1] == '2' && s[3] == '%' && s[4] == '2';
}

// The path of a URL with an authority, dot segments resolved and percent-encoded; for a
// special scheme "\" separates segments too and the empty path is "/".
std::string serialize_path(std::string_view path, bool special) {
  std::vector<std::string_view> segments;
  if (path.empty()) return special ? "/" : "";
  // The path begins with a separator; each segment follows one.
  std::size_t pos = 1;
  for (;;) {
    std::size_t end = pos;
    while (end < path.size() && path[end] != '/' && !(special && path[end] == '\\')) ++end;
    const std::string_view segment = path.substr(pos, end - pos);
    const bool last = end >= path.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    pos = end + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    append_encoded(out, segment, EncodeSet::Path);
  }
  return out;
}

// The serialisation of `url` with its port changed from 8443 to 8444, or none when the text
// does not parse as a URL with the port 8443 written out.
std::optional<std::string> with_listener_port(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < text.size() && (is_ascii_alpha(text[colon]) || is_ascii_digit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += ascii_lower(text[i]);
  const bool special = is_special_scheme(scheme);
  if (scheme == "file") return std::nullopt;  // a file URL has no port

  std::size_t pos = colon + 1;
  if (special) {
    while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) ++pos;
  } else {
    if (text.compare(pos, 2, "//") != 0) return std::nullopt;
    pos += 2;
  }
  std::size_t auth_end = pos;
  while (auth_end < text.size() && text[auth_end] != '/' && text[auth_end] != '?' &&
         text[auth_end] != '#' && !(special && text[auth_end] == '\\')) {
    ++auth_end;
  }
  std::string_view authority = std::string_view(text).substr(pos, auth_end - pos);
  std::string_view rest = std::string_view(text).substr(auth_end);

  std::string_view userinfo;
  bool has_userinfo = false;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    has_userinfo = true;
  }
  // The port follows the last ":" outside an IPv6 address in brackets.
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  if (port_colon == std::string_view::npos) return std::nullopt;
  const std::string_view host_text = authority.substr(0, port_colon);
  const std::string_view port_text = authority.substr(port_colon + 1);
  if (port_text.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : port_text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port != 8443) return std::nullopt;

  std::string host;
  if (special) {
    auto h = special_host(host_text);
    if (!h) return std::nullopt;
    host = *h;
  } else {
    for (const char c : host_text) {
      if (c == ' ' || c == '#' || c == '/' || c == '<' || c == '>' || c == '?' || c == '@' ||
          c == '\\' || c == '^' || c == '|') {
        return std::nullopt;
      }
    }
    append_encoded(host, host_text, EncodeSet::Fragment);
  }

  std::string out = scheme + "://";
  if (has_userinfo) {
    const std::size_t sep = userinfo.find(':');
    const std::string_view user = userinfo.substr(0, sep);
    const std::string_view password =
        sep == std::string_view::npos ? std::string_view{} : userinfo.substr(sep + 1);
    if (!user.empty() || !password.empty()) {
      append_encoded(out, user, EncodeSet::Userinfo);
      if (!password.empty()) {
        out += ':';
        append_encoded(out, password, EncodeSet::Userinfo);
      }
      out += '@';
    }
  }
  out += host;
  out += ":8444";

  const std::size_t query = rest.find('?');
  const std::size_t fragment = rest.find('#');
  const std::size_t path_end = std::min(query, fragment);
  out += serialize_path(rest.substr(0, path_end == std::string_view::npos ? rest.size() : path_end),
                        special);
  if (query != std::string_view::npos && (fragment == std::string_view::npos || query < fragment)) {
    const std::size_t q_end = fragment == std::string_view::npos ? rest.size() : fragment;
    out += '?';
    append_encoded(out, rest.substr(query + 1, q_end - query - 1),
                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  if (fragment != std::string_view::npos) {
    out += '#';
    append_encoded(out, rest.substr(fragment + 1), EncodeSet::Fragment);
  }
  return out;
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string agent_path(const Json& agent) {
  const Json& id = member(agent, "id");
  std::string path = "/api/v1/agents/";
  if (id.is_string()) path += encode_path_segment(id.get_ref<const std::string&>());
  return path;
}

std::vector<std::string> agent_table_row(const Json& agent) {
  std::string flags;
  if (is_true(agent, "pending_approval")) flags = "pending-approval";
  if (is_true(agent, "quarantined")) flags += flags.empty() ? "quarantined" : ",quarantined";
  if (flags.empty()) flags = "-";
  return {cell_from_item(agent, "host_name"),
          cell_from_item(agent, "kind"),
          cell_from_item(agent, "version"),
          cell_from_item(agent, "health"),
          cell_with_note(agent, "sync", "sync_reason", " (", ")"),
          revision_cell(member(agent, "desired")),
          revision_cell(member(agent, "applied")),
          flags};
}

std::string render_agent_table(const Json& agents) {
  std::vector<std::vector<std::string>> rows;
  if (agents.is_array()) {
    for (const auto& agent : agents) rows.push_back(agent_table_row(agent));
  }
  return render_table({"HOST", "KIND", "VERSION", "HEALTH", "SYNC", "DESIRED", "APPLIED", "FLAGS"},
                      rows);
}

std::string render_agent_status(const Json& agent) {
  std::vector<KeyValue> pairs = {
      {"host", cell_from_item(agent, "host_name")},
      {"kind", cell_from_item(agent, "kind")},
      {"version", cell_from_item(agent, "version")},
      {"id", cell_from_item(agent, "id")},
      {"external id", cell_from_item(agent, "external_id")},
      {"health", cell_with_note(agent, "health", "health_message", ": ", "")},
      {"sync", cell_with_note(agent, "sync", "sync_reason", " (", ")")},
      {"desired", config_revision_label(member(agent, "desired"))},
      {"served", config_revision_label(member(agent, "served"))},
      {"applied", config_revision_label(member(agent, "applied"))},
      {"assurance", cell_from_item(agent, "assurance")},
      {"identity", cell_from_item(agent, "identity_subject")},
      {"pending approval", cell_text(member(agent, "pending_approval"))},
      {"quarantined", is_true(agent, "quarantined")
                          ? "yes: " + cell_from_item(agent, "quarantine_reason")
                          : std::string("no")},
      {"last seen", time_cell_from_item(agent, "last_seen_at")},
      {"source ip", cell_from_item(agent, "last_source_ip")},
  };
  if (!member(agent, "pin_id").is_null()) pairs.emplace_back("pin", cell_from_item(agent, "pin_id"));
  if (!member(agent, "rollout_id").is_null()) {
    pairs.emplace_back("rollout", cell_from_item(agent, "rollout_id"));
  }
  const Json& flags = member(agent, "flags");
  if ((flags.is_object() || flags.is_array()) && !flags.empty()) {
    pairs.emplace_back("flags", cell_text(flags));
  }
  return render_key_value_lines(pairs);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = hv::core::decode_utf8(text, pos);
    const bool control = c.code < 0x20 && c.code != '\t' && c.code != '\n' && c.code != '\r';
    // The value may be a secret: the message names the character, not the text.
    if (!c.valid) throw hv::Error("a property list value must be UTF-8");
    if (control || c.code == 0xFFFE || c.code == 0xFFFF) {
      throw hv::Error("a property list value cannot hold the character " +
                      hv::core::quoted_char(c.code));
    }
    switch (c.code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

std::string default_agent_url(std::string_view server) {
  if (auto url = with_listener_port(server)) return without_trailing_slashes(*url);
  return without_trailing_slashes(server);
}

}  // namespace hv::cmd
