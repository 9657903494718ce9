// Paths of the working copy: a path typed by the user as a working-copy path, and the
// lexical helpers beneath it.
#include <algorithm>

#include "hv/cmd/workcopy/paths.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/io.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/load.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

// Throws when spec_path_problem finds something wrong; `field` serves only to name the culprit in
// the message.
void check_record_path(std::string_view field, std::string_view path) {
  if (const std::optional<std::string> why = hv::spec::spec_path_problem(path))
    throw hv::Error("invalid field `" + std::string(field) + "`: " + hv::core::quoted(path) + " is no spec path (" +
                    *why + ")");
}

// Empty components are dropped, so `a/b/`, whose iteration ends in an empty one, compares equal to
// `a/b`.
std::vector<fs::path> path_components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// Works on the text alone, so links are not resolved; a `..` with nothing before it vanishes:
// `/a/../../b` gives `/b`, and `../a` gives `a`.
fs::path normalize_path_lexically(const fs::path& path) {
  fs::path out = path.root_path();  // root name and root directory stay
  std::vector<fs::path> names;
  for (const fs::path& c : path.relative_path()) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // Nothing happens when no name is left to remove.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(c);
  }
  for (const fs::path& n : names) out /= n;
  return out;
}

// Gives `path` whole when `base` is no prefix of it, and an empty string when the two are equal.
std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  const std::vector<fs::path> b = path_components(base);
  const std::vector<fs::path> p = path_components(path);
  std::size_t start = 0;
  // The size test must come first: std::equal reads as many components of `p` as `b` has.
  if (b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin())) start = b.size();
  std::string out;
  for (std::size_t i = start; i < p.size(); ++i) {
    // The root directory is a component of its own, written "/".
    if (i > start && out.back() != '/') out += '/';
    out += hv::core::path_text(p[i]);
  }
  return out;
}

// With root `/w` and cwd `/w/sub`, `../a.txt` gives `a.txt`, `../../x` throws, and `..` (the root
// itself) gives an empty string.
std::string spec_path_below_root(const fs::path& root, const fs::path& cwd, std::string_view argument) {
  // An absolute argument replaces `cwd` in the join; `..` must be gone before the prefix test
  // below.
  const fs::path joined = normalize_path_lexically(cwd / fs::path(std::string(argument)));
  const fs::path base = normalize_path_lexically(root);
  const std::vector<fs::path> b = path_components(base);
  const std::vector<fs::path> p = path_components(joined);
  // Whole components are compared, so `/w2/a` is not taken as below `/w`.
  if (b.size() > p.size() || !std::equal(b.begin(), b.end(), p.begin()))
    throw hv::Error(std::string(argument) + " is outside the working copy " + hv::core::path_text(root));
  std::string out;
  for (std::size_t i = b.size(); i < p.size(); ++i) {
    if (i > b.size()) out += '/';
    out += hv::core::path_text(p[i]);
  }
  return out;
}

std::string spec_path_in_working_copy(const WorkingCopy& wc, const fs::path& cwd, std::string_view argument) {
  return spec_path_below_root(wc.root, cwd, argument);
}

}  // namespace hv::cmd
