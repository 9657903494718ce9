// A reader of the plain revision archives, beside the archive library: tar whose every entry
// is a ustar (POSIX or GNU) header of a file or a folder, with ASCII paths. Those are what the
// platform serves; for them it gives what the library gives, in a fraction of the time (the
// library converts every path through the locale and copies each entry's text in pieces).
// Anything else is left to the library: the caller reads the archive again from its beginning
// with it, which then takes or refuses it as it always has. The gzip layer around the tar is
// the one both read through (gzip_stream.hpp), checked to its last byte.
//
// Measured (OFFS=HALVORNCTL_PLAIN_TAR=0 bench/pull_update_bench.sh, 21 runs each, alternated): an
// update pull of 50,000 files changing one takes 0.83x the processor time and 0.88x the wall
// time with it (0.86x and 0.88x with busy loops and a build beside); HALVORNCTL_PLAIN_TAR=0 (the
// usual false spellings) turns it off.
#pragma once

#include <functional>
#include <string>

#include "hv/cmd/workcopy/archive.hpp"

namespace hv::cmd {

// Each file entry taken from an archive, as the rules of unpack_revision_archive admit it: its
// path and text, which the callee may move away (the text is made anew for the next entry).
using TakeEntry = std::function<void(std::string&& path, std::string& text)>;

// Whether the reader above is in use (HALVORNCTL_PLAIN_TAR, read once).
bool plain_tar_reader_on();

// Reads the gzip-compressed tar in the file open as `fd`, from its beginning, calling `take`
// for each file entry the rules and caps of unpack_revision_archive admit, and returns true
// when it is plain throughout and its gzip stream whole to the last byte. False, with `take`
// perhaps called for some entries, when the tar is not plain (another kind of entry, a header
// it does not read alone, a path not in ASCII) or breaks a rule or cap (a damaged header, an
// early end, an invalid path, too large): the library, reading it again, says what it is.
// What is wrong with the gzip stream is the stream's hv::Error, which the library would meet
// the same; a failure to read the file is an hv::IoError.
bool read_plain_tar(int fd, const ArchiveLimits& limits, const TakeEntry& take);

}  // namespace hv::cmd
