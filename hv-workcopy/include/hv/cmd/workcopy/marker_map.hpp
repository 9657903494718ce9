// The map of the working copy's marker: every entry of ROOT/.halvorn (and the folders earlier
// versions left beside it), its name, who writes it and in which step, who reads it, and how far
// it is trusted. Every other source names an entry through these constants, never by its own
// spelling.
//
// The trust rules, shared by every record of stats (one function, stats_trusted in
// src/cache_file.hpp):
//   - stats a command took of files it had just written itself (or had just checked against
//     their digests) are trusted while the files' times lie before the record file's own;
//   - stats a run saw of files it did not write are trusted when the files' times lie
//     kRacyWindow before that run began.
// The platform's archive of a revision is the authority over every record below: a pull holds
// it and checks the pristine tree and the digests against it; a record that is missing, torn or
// disagrees with it is rebuilt from it, never from the tree as it stands.
#pragma once

namespace hv::cmd {

// ROOT/.halvorn: the marker folder. Made by the first pull (or the lock of any writer) beneath
// the root it opened; never renamed, never taken through a link (marker_swap.hpp).
inline constexpr const char* kMarkerDir = ".halvorn";

// ---- Records of the working copy (stay whatever base it stands on)

// The lock: hv-core's flock lock file (lock.hpp). Taken by every command that writes into the
// working copy (pull, rebase, restore, submit, import), before it reads a record, held to its
// end; readers take it without waiting, only to write their caches. Its content means nothing;
// the kernel's lock is the whole of it.
inline constexpr const char* kLockFile = "lock";

// The base record (base_info.hpp): the revision the working copy stands on and the
// change set last submitted. Written whole (temporary and rename) by pull and rebase as the last
// step of a new base (base_update.hpp step 3), by submit when it records the change set; read by
// every command (find_working_copy). Trusted as the working copy's identity: a regular file of
// this name makes ROOT a working copy; parsed strictly, an unreadable one is an error.
inline constexpr const char* kBaseRecordFile = "base.json";

// The import record (import_record.hpp): the digest of every text an import wrote. Written by
// import before its first layer (both digests of a path) and after its last; read by import. A
// working file is the import's own output only while it still holds a recorded digest.
inline constexpr const char* kImportRecordFile = "imported.json";

// ---- The base: the pristine tree and what vouches for it

// The pristine tree (pristine_tree.hpp): the base revision's files at their spec paths. Written
// file by file by a new base (base_update.hpp step 3: each text renamed in from base-update/),
// mended in place by a pull of the same revision; read by status, diff, restore, rebase and
// pull as the base's texts. Never trusted by itself: a pristine file is believed only where it
// holds the digest base-digests records for it (base_check.hpp); a missing, unreadable or
// damaged one is put right from the platform.
inline constexpr const char* kPristineDir = "base";

// The record of the base's digests (base_digests.hpp): size and SHA-256 of every file of the base,
// from the texts the platform gave, with each pristine file's stats once it was known to hold
// them, and the pristine folders' stats. Staged by a new base in base-update/ and renamed in with
// it (step 3); rewritten, with the stats it saw, by a check that found the pristine tree whole
// (base_check.hpp). Read by every command that compares with the base. Sealed by a checksum and
// checked against the revision's archive wherever a command holds it; its stats follow the
// trust rules above.
inline constexpr const char* kBaseDigestsFile = "base-digests";

// The stat cache (stat_cache.hpp): for every path of the two trees, which trees hold it, a
// working file's stats and whether it held the base's text. Written by status and diff when they
// may take the lock at once, and by pull, rebase and restore after their writes; read by status,
// diff, rebase and pull to skip unchanged files. Only an accelerator: sealed by a checksum,
// believed only when made by the same build and while the pristine folders are as it saw them;
// its entries follow the trust rules above.
inline constexpr const char* kStatCacheFile = "stat-cache";

// The amendments of the stat cache (stat_cache_amends.hpp): the records of the few files restore
// or import wrote since the cache was written. Read with the cache; believed only while the cache
// file they name (inode, time, size, checksum) is the one in place.
inline constexpr const char* kStatCacheAmendsFile = "stat-cache-amends";

// ---- Records of a command under way (each makes a stopped command finishable)

// A pull in progress (base_info.hpp): the revision it writes, the base it started from and
// the files the user deleted while it ran. Written by pull before its first working file, and
// again with the deletions when it stops; removed after the new base record (base_update.hpp).
// Read by every command (find_working_copy). It counts only while its base is the base record's
// (pull_record_outlived); its paths must be spec paths, and it is read up to kPullRecordMaxBytes.
inline constexpr const char* kPullRecordFile = "pull.json";

// A rebase in progress (rebase_record.hpp): the revision it moves to and the digest of every
// text it is about to write. Written by rebase before its first working file; removed with the
// new base. Read by rebase: a file holding its recorded digest is the rebase's own write, not
// the user's change.
inline constexpr const char* kRebaseRecordFile = "rebase.json";

// A new base going in (base_update.hpp). Step 1 writes the new texts into base-update/ (with the
// staged digests, kStagedDigestsFile); step 2 writes base-update.json, from which the change is
// only ever finished, by the next command that takes the lock (finish_base_update), from what is
// on disk alone. Readers refuse the working copy while the record is there.
inline constexpr const char* kBaseUpdateDir = "base-update";
inline constexpr const char* kBaseUpdateRecordFile = "base-update.json";
// The record of the new base's digests, staged in base-update/ (a hidden name: no spec path).
inline constexpr const char* kStagedDigestsFile = ".base-digests";

// ---- What earlier versions left (read while there, removed by the next new base)

// Their pristine trees, ROOT/.halvorn/trees/rN (the tree of a base record of revision N), and
// the staged tree of a version before them. Read as the pristine tree while the base record's
// tree is there (pristine_dir); removed by the next new base (pristine_tree.cpp).
inline constexpr const char* kPristineTreesDir = "trees";
inline constexpr const char* kStagedBaseDir = "base.new";

// Beside the marker, in ROOT: the new and old markers of a swap of the whole marker stopped
// between its renames, and the copy made where the whole one could not be renamed back. Readers
// read the whole one (marker_in_use); the next lock holder puts it in place (finish_marker_swap,
// marker_swap.hpp); the next new base removes what is left.
inline constexpr const char* kStagedMarkerDir = ".halvorn.new";
inline constexpr const char* kOldMarkerDir = ".halvorn.old";
inline constexpr const char* kCopiedMarkerDir = ".halvorn.copy";

}  // namespace hv::cmd
