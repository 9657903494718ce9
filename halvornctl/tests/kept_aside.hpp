// The files `agent enroll` keeps a credential in when it could not be written where it was
// going: NAME with the time and a random suffix before its extension
// ("i-1-telegraf-answer.20261216T141502Z.3fa9c21b.json").
#pragma once

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace hv::test {

// Every file of `folder` kept under `name`, by name.
inline std::vector<std::filesystem::path> kept_aside_files(const std::filesystem::path& folder, const std::string& name) {
  const std::string ext = std::filesystem::path(name).extension().string();
  const std::string stem = name.substr(0, name.size() - ext.size());
  auto quoted = [](const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); };
  const std::regex form(quoted(stem) + R"(\.[0-9]{8}T[0-9]{6}Z\.[0-9a-f]{8})" + quoted(ext));
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (std::regex_match(entry.path().filename().string(), form)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The one file of `folder` kept under `name`; folder/name (which is not there) when there is
// none or more than one, so that a check of it fails.
inline std::filesystem::path kept_aside_file(const std::filesystem::path& folder, const std::string& name) {
  const std::vector<std::filesystem::path> found = kept_aside_files(folder, name);
  return found.size() == 1 ? found.front() : folder / name;
}

}  // namespace hv::test
