// Input helpers shared by the configuration importers: reading one input file under a size
// limit, and telling the option names that hold credentials.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace hv::spec {

// The largest configuration file (and the largest joined configuration) an importer reads.
inline constexpr std::size_t kImportFileMaxBytes = 16 * 1024 * 1024;

// The whole file as UTF-8 text. Throws hv::IoError with the system's message ("No such file
// or directory (os error 2)", "Is a directory (os error 21)"), or hv::Error "stream did not
// contain valid UTF-8", "not a regular file", or "file is larger than {max_bytes} bytes".
// Links are followed; a device or pipe is refused without being read.
std::string read_import_file(const std::filesystem::path& path,
                             std::size_t max_bytes = kImportFileMaxBytes);

// Whether an option or attribute name looks like it holds a credential: after lower-casing
// and dropping "_", "-", "." and spaces, it ends in password, passwd, passphrase, secret,
// token, apikey, accesskey, privatekey, keypem, authorization or credential(s). Names of files
// or paths that hold one (password_file, bearer_token_file) do not.
bool is_credential_name(std::string_view name);

// The warning for a credential copied in clear into an imported file:
// "{file}: {attribute} holds a credential in clear; keep it in a secret instead".
std::string credential_in_clear_warning(std::string_view file, std::string_view attribute);

}  // namespace hv::spec
