// `spec pull`: the spec tree of a platform revision written into a directory as a working
// copy; and the revision and change-set requests that `rebase` and other commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "spec_repo/cli_spec.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/json.hpp"
#include "hv/core/scratch_file.hpp"

namespace hv::cmd {

class ApiClient;
class ArchiveDigests;
class WritePermit;

// Makes the record of the base's digests of the locked working copy `wc` again from the
// platform's copy of its base revision where it cannot be used (missing, damaged, another
// revision's), or where it disagrees with `held`, that copy's digests, when the command holds
// them (downloaded otherwise); names the fault once on standard error. False where the record
// stands (or the platform no longer has the revision: there is nothing to check it against).
bool verify_base_record(const CommandContext& ctx, const WritePermit& permit, const WorkingCopy& wc,
                        const ArchiveDigests* held);

// A revision number given on the command line, as the signed number the platform and the base
// record use; a usage error above that range.
std::int64_t revision_argument(std::uint64_t value);

// The number of the platform's latest revision (GET /api/v1/spec/revisions/latest). Throws
// "no revision in {answer}" when the answer's "revision" is not a signed 64-bit integer.
std::int64_t fetch_latest_revision(const ApiClient& client);
// The archive of one revision, downloaded into a scratch file.
hv::core::ScratchFile download_revision_archive(const ApiClient& client, std::int64_t revision);
// The whole spec tree of one revision, from its archive.
SpecTree fetch_revision_archive(const ApiClient& client, std::int64_t revision);

// The platform's record of the change set with this id (the id sent as one path segment);
// none when the platform answers 404.
std::optional<hv::core::Json> fetch_change_set_record(const ApiClient& client, std::string_view id);
// True when the record's "state" is the text "merged" or "closed": the working copy no
// longer needs to remember the change set.
bool change_set_is_finished(const hv::core::Json& record);

// Refuses a working copy with changes, a directory inside a working copy and a directory
// that already holds spec files; otherwise writes the revision (the latest unless
// --revision) as a working copy. Over an interrupted pull, finishes it, unless a file holds
// neither its base text nor the interrupted revision's (nor the new one's): those are
// refused by name. Prints "r{}: {} files in {}" or {"dir", "files", "revision"}.
std::uint8_t pull_cmd(const CommandContext& ctx, const PullArgs& args);

}  // namespace hv::cmd
