#include "tool_modules/modules.hpp"

#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/request.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/items.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/core/error.hpp"
#include "hv/core/io.hpp"
#include "hv/core/private_file.hpp"
#include "hv/core/sha256.hpp"
#include "hv/core/text.hpp"
#include "hv/core/folders.hpp"
#include "hv/wasm/cache_note.hpp"

namespace hv::cmd::tool_modules {

namespace fs = std::filesystem;
using hv::core::Json;

namespace {

// A module is held in memory whole; this bounds what a cached file may make us read.
constexpr std::size_t kMaxModuleBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxDigestFileBytes = 4096;

std::vector<std::uint8_t> to_bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// A module's store, or none when the store cannot be made (a read-only or full disk): the
// command then runs without it, and says so once (hv::wasm::take_cache_note). A folder of
// another user is refused.
std::optional<fs::path> usable_store(const fs::path& dir) {
  try {
    hv::core::make_own_private_folder(dir);
  } catch (const hv::core::FolderError& e) {
    if (e.errnum() == EPERM) throw;
    hv::wasm::note_cache_unwritable(dir, e);
    return std::nullopt;
  }
  return dir;
}

std::vector<std::uint8_t> store_download(const std::optional<fs::path>& store, const fs::path& digest_file,
                                         const std::string& body) {
  if (!store) return to_bytes(body);
  const std::string digest = sha256_hex(body);
  // The module is complete on disk before the digest file names it; both are replaced whole.
  const auto how = hv::core::WriteOptions::private_cache();
  try {
    hv::core::write_file(*store / (digest + ".wasm"), body, how);
    hv::core::write_file(digest_file, digest + "\n", how);
  } catch (const hv::Error& e) {
    // Only a cache: the module downloaded is run all the same.
    hv::wasm::note_cache_unwritable(*store, e);
  }
  return to_bytes(body);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return hv::core::sha256_hex(bytes); }

bool is_digest_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string digest_file_name(std::string_view kind, std::string_view version, std::string_view name) {
  std::string safe(version);
  for (char& c : safe) {
    if (c == '/' || c == '\\') c = '_';
  }
  return std::string(kind) + "-" + safe + "-" + std::string(name) + ".sha256";
}

std::string module_path(std::string_view kind, std::string_view version, std::string_view name) {
  return "/api/v1/catalog/" + std::string(kind) + "/" + encode_path_segment(version) + "/wasm/" +
         encode_path_segment(name);
}

std::optional<CachedModule> find_cached(const fs::path& store, std::string_view kind, std::string_view version,
                                        std::string_view name) {
  std::string text;
  try {
    text = hv::core::read_regular_file(store / digest_file_name(kind, version, name), kMaxDigestFileBytes);
  } catch (const hv::Error&) {
    return std::nullopt;
  }
  const std::string_view digest = hv::core::trim_white_space(text);
  // Only a digest may name a file of the store: any other text could point outside it.
  if (!is_digest_text(digest)) return std::nullopt;
  fs::path path = store / (std::string(digest) + ".wasm");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return CachedModule{std::string(digest), std::move(path)};
}

namespace {
// A module's download: bytes, read up to a module's limit rather than a JSON answer's.
ApiRequest module_request(const std::string& path) {
  ApiRequest request(HttpMethod::Get, path);
  request.max_body_bytes = kMaxModuleBytes;
  return request;
}
}  // namespace

std::vector<std::uint8_t> fetch_wasm_module(const CommandContext& ctx, std::string_view kind, std::string_view version,
                                            std::string_view name) {
  const std::optional<fs::path> store = usable_store(ctx.cache_dir / "wasm");
  const fs::path digest_file = ctx.cache_dir / "wasm" / digest_file_name(kind, version, name);
  const std::optional<CachedModule> cached = store ? find_cached(*store, kind, version, name) : std::nullopt;
  const std::string path = module_path(kind, version, name);

  ApiRequest request = module_request(path);
  if (cached) request.header_owned("if-none-match", "\"" + cached->digest + "\"");

  ApiResponse answer;
  try {
    answer = send_with_retries(client_of(ctx), std::move(request));
  } catch (const hv::Error& send_error) {
    if (!cached) throw;
    // Offline the copy must still be the module its digest names: a file changed or cut
    // short on disk is no copy at all.
    std::string bytes = hv::core::read_regular_file(cached->path, kMaxModuleBytes);
    if (sha256_hex(bytes) != cached->digest) throw;
    eprint_line(ctx, "offline (" + send_error.message() + "); using the cached module");
    return to_bytes(bytes);
  }

  if (answer.status == 304) {
    if (cached) {
      std::string bytes = hv::core::read_regular_file(cached->path, kMaxModuleBytes);
      if (sha256_hex(bytes) == cached->digest) return to_bytes(bytes);
    }
    const ApiResponse fresh = send_checked(client_of(ctx), module_request(path));
    return store_download(store, digest_file, fresh.body);
  }
  if (!is_success_status(answer)) {
    // One more plain try before giving up, so that the user sees the platform's own word on
    // what is wrong (a version or module the catalogue does not have). A module served only
    // to that second try is not taken: the fetch fails with the first answer's status.
    send_checked(client_of(ctx), module_request(path));
    throw hv::Error("HTTP " + std::to_string(answer.status));
  }
  return store_download(store, digest_file, answer.body);
}

std::optional<std::string> most_common_version(const Json& summary) {
  if (!summary.is_object()) return std::nullopt;
  const auto groups = summary.find("groups");
  if (groups == summary.end() || !groups->is_array()) return std::nullopt;
  VersionGroup best;
  bool found = false;
  for (const Json& group : *groups) {
    const auto candidate = summary_group_version_and_count(group);
    if (!candidate) continue;
    best = found ? pick_most_common_group(std::move(best), std::move(*candidate)) : std::move(*candidate);
    found = true;
  }
  if (!found) return std::nullopt;
  return std::move(best.version);
}

std::string default_agent_version(const CommandContext& ctx, std::string_view kind) {
  const Json summary =
      api_get(client_of(ctx), "/api/v1/agents/summary?kind=" + std::string(kind) + "&group_by=version");
  auto version = most_common_version(summary);
  // The user has to give --version: a usage error (exit 2).
  if (!version) throw hv::usage_error("no " + std::string(kind) + " agents to take the version from; give --version");
  return std::move(*version);
}

fs::path compiled_module_dir(const CommandContext& ctx) {
  return usable_store(ctx.cache_dir / "wasm" / "compiled").value_or(fs::path());
}

}  // namespace hv::cmd::tool_modules
