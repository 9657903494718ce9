/*
 * Prepares URLs for messages by leaving out their userinfo, and refuses userinfo that cannot be
 * sent as written. URL parsing is left to hv::core; added here are a fallback for hosts that do
 * not parse and a scan of free text for URLs. HttpTransport::send also builds the URL it requests
 * with shown_url, so a change there alters what is sent as well as what is shown.
 */
#include "hv/cmd/api/shown_url.hpp"

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/core/url.hpp"

namespace hv::cmd {

std::string_view url_userinfo(std::string_view url) { return hv::core::url_userinfo(url); }

std::string shown_url(std::string_view url) { return hv::core::url_without_userinfo(url); }

std::string shown_location(std::string_view url) { return hv::core::parsed_url_without_userinfo(url); }

void check_userinfo(std::string_view url, std::string_view source) {
  const std::optional<std::string> forms = hv::core::userinfo_percent_forms(url);
  if (!forms) return;
  throw UrlRefused(std::string(source) +
                   " holds a user name or password that the HTTP library cannot send as written: write " + *forms);
}

std::string shown_host(std::string_view url) {
  // The userinfo goes first: the cut at ":" below would otherwise take "user" from "user:pw@host"
  // as the host.
  const std::string shown = shown_url(url);
  if (std::optional<std::string> host = hv::core::url_host(shown)) return *host;
  // Not a URL by the standard's rules (a port that is no number, a zone id, a backslash where
  // a host's text would end): the text that stands where the host does.
  std::string_view rest(shown);
  if (const std::size_t slashes = rest.find("://"); slashes != std::string_view::npos) rest.remove_prefix(slashes + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  // A bracketed address holds colons itself, so it ends at "]": "[fe80::1%eth0]:80" gives
  // "[fe80::1%eth0]".
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close != std::string_view::npos) rest = rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string host(rest);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `text` with every occurrence of `what` replaced by `by`.
std::string replaced(std::string text, std::string_view what, std::string_view by) {
  // The search resumes behind the inserted text, so a `by` that contains `what` is not replaced
  // again. `what` must not be empty, or the loop would never end.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
    text.replace(at, what.size(), by);
  }
  return text;
}

}  // namespace

std::string without_userinfo(std::string_view text, std::span<const std::string> known) {
  std::string out(text);
  for (const std::string& url : known) {
    // Known URLs are replaced whole before the pass by words, which would split one at a blank
    // inside it.
    if (!url_userinfo(url).empty()) out = replaced(std::move(out), url, shown_url(url));
  }
  std::string result;
  result.reserve(out.size());
  // Each round takes a word, then the blanks after it, copied unchanged. Leading blanks give an
  // empty first word, and `at` still moves on.
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = at;
    while (end < out.size() && !is_blank(out[end])) ++end;
    const std::string_view word = std::string_view(out).substr(at, end - at);
    result += word.find("://") == std::string_view::npos ? std::string(word) : shown_url(word);
    while (end < out.size() && is_blank(out[end])) result += out[end++];
    at = end;
  }
  return result;
}

std::string shown_request(std::string_view method, std::string_view base, std::string_view path) {
  std::string out(method);
  out += ' ';
  out += shown_url(base);
  out += one_line_excerpt(path, kQuotedChars);
  return out;
}

}  // namespace hv::cmd
