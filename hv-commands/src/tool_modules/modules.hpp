// Tool modules of the platform's catalogue: the agent version to fetch, the download and the
// local content-addressed cache under the cache directory's "wasm".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::cmd {
struct CommandContext;
}

namespace hv::cmd::tool_modules {

// The SHA-256 of `bytes` as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

// True when `text` is exactly 64 lowercase hex digits.
bool is_digest_text(std::string_view text);

// "{kind}-{version with / and \ as _}-{name}.sha256".
std::string digest_file_name(std::string_view kind, std::string_view version, std::string_view name);

// "/api/v1/catalog/{kind}/{version}/wasm/{name}", version and name encoded as segments.
std::string module_path(std::string_view kind, std::string_view version, std::string_view name);

// The cached copy of a (kind, version, name) in `store`: the digest named by its digest file
// (trimmed; anything but a digest text counts as no copy) and the module file it names, when
// that is a regular file.
struct CachedModule {
  std::string digest;
  std::filesystem::path path;
};
std::optional<CachedModule> find_cached(const std::filesystem::path& store, std::string_view kind,
                                        std::string_view version, std::string_view name);

// The module's bytes: downloaded, revalidated against the cache, or, with the platform out of
// reach, the cached copy whose bytes still have its digest. The store is made owner-only; one
// that cannot be made or written is noted (hv::wasm::take_cache_note) and the module is
// downloaded without it.
// A download answered with an error is tried once more without the cached digest: that
// answer's error is the fetch's, or, when it succeeds, "HTTP <first status>".
std::vector<std::uint8_t> fetch_wasm_module(const CommandContext& ctx, std::string_view kind, std::string_view version,
                                            std::string_view name);

// The version most of the tenant's agents of `kind` run (ties: the greater text). Throws
// UsageError "no {} agents to take the version from; give --version".
std::string default_agent_version(const CommandContext& ctx, std::string_view kind);
// The same over a summary answer already read.
std::optional<std::string> most_common_version(const hv::core::Json& summary);

// The host's compiled-module directory (cache directory, "wasm", "compiled"), created
// owner-only; the empty path when it cannot be made (noted as fetch_wasm_module notes it).
std::filesystem::path compiled_module_dir(const CommandContext& ctx);

}  // namespace hv::cmd::tool_modules
