// A damaged revision download, run as the built program against the platform double: `spec
// pull` refuses it, with the reader's error, before anything of the revision is written: a first
// pull leaves no working copy, and a pull over a good working copy (of another revision, or
// the same one again) leaves every file of it, its records included, byte for byte.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "hv/test/platform_double.hpp"
#include "hv/test/revision_archive.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::test::Answer;
using hv::test::RunResult;
using Files = std::map<std::string, std::string>;

// `tar` in a gzip stream that keeps the bytes as they are (stored deflate blocks): a byte changed
// in a file's text is then seen by the stream's CRC-32 alone.
std::string stored_gzip(const std::string& tar) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  EXPECT_EQ(archive_write_set_filter_option(a, "gzip", "compression-level", "0"), ARCHIVE_OK);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, hv::test::append_archive_bytes, nullptr), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every file below `dir`, the marker's included (but the lock file, which a writer may leave),
// with its text.
Files every_file(const fs::path& dir) {
  Files out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string path = fs::relative(e.path(), dir).string();
    if (e.is_regular_file() && e.path().filename() != "lock") out[path] = hv::test::get(e.path());
  }
  return out;
}

struct Damage {
  const char* what;
  std::function<void(std::string&)> apply;
  const char* error;
  // Made to the tar before it is compressed (its stream then whole), not to the download.
  bool to_the_tar = false;
};

// Each damage is made to the archive of a revision whose layers/web.toml holds `kMarked`.
constexpr const char* kMarked = "kind = \"Layer\"\nnote = \"THE-REVISION-TEXT\"\n";

const Damage kDamages[] = {
    {"a byte changed inside a stored block",
     [](std::string& b) { b[b.find("THE-REVISION-TEXT")] = 'X'; }, "gzip checksum does not match the data"},
    {"a wrong CRC-32 in the trailer", [](std::string& b) { b[b.size() - 8] ^= 1; }, "gzip checksum does not match the data"},
    {"a wrong length in the trailer", [](std::string& b) { b[b.size() - 2] ^= 1; }, "gzip length does not match the data"},
    {"the trailer cut off", [](std::string& b) { b.resize(b.size() - 8); }, "truncated gzip stream"},
    {"bytes after the stream", [](std::string& b) { b += "<html>"; }, "bytes after the gzip stream are not a gzip member"},
};

class DamagedDownloadE2e : public hv::test::PlatformE2e {
 protected:
  void serve(std::int64_t revision, const std::string& archive) {
    platform_.on("GET", "/api/v1/spec/revisions/latest", hv::test::Answer::json({{"revision", revision}}));
    platform_.on("GET", "/api/v1/spec/revisions/" + std::to_string(revision) + "/archive",
                 Answer::text(archive, 200, "application/gzip"));
  }
  // Pulls `revision`, whose archive is `archive` with `damage` made to it, into the working
  // copy, and expects it refused with nothing written.
  void expect_refused(std::int64_t revision, const Files& files, const Damage& damage) {
    std::string tar = hv::test::revision_archive(files, false);
    if (damage.to_the_tar) damage.apply(tar);
    std::string archive = stored_gzip(tar);
    if (!damage.to_the_tar) damage.apply(archive);
    serve(revision, archive);
    const Files before = every_file(root());
    fs::create_directories(root());
    const RunResult r = run({"spec", "pull"}, root());
    EXPECT_EQ(r.code, 1) << damage.what;
    EXPECT_EQ(r.err, "error: " + std::string(damage.error) + "\n") << damage.what;
    EXPECT_EQ(r.out, "") << damage.what;
    EXPECT_EQ(every_file(root()), before) << damage.what;
  }
};

TEST_F(DamagedDownloadE2e, AFirstPullWritesNothing) {
  for (const Damage& damage : kDamages) {
    expect_refused(1, {{"layers/web.toml", kMarked}, {"layers/db.toml", "x = 1\n"}}, damage);
    EXPECT_FALSE(fs::exists(root() / ".halvorn")) << damage.what;
  }
}

// Over a good working copy of r1 (pulled by the program, its caches made by a status): a pull
// of r2, and a refresh of r1 itself (which compares digests before it reads texts), are refused
// alike; the copy then still shows no change.
TEST_F(DamagedDownloadE2e, APullOverAGoodCopyLeavesItByteForByte) {
  const Files r1 = {{"layers/web.toml", kMarked}, {"layers/db.toml", "x = 1\n"}, {"layers/old.toml", "o\n"}};
  serve(1, stored_gzip(hv::test::revision_archive(r1, false)));
  fs::create_directories(root());
  ASSERT_EQ(run({"spec", "pull"}, root()).code, 0);
  ASSERT_EQ(run({"status"}, root()).out, "base r1\nno changes\n");
  Files r2 = r1;
  r2["layers/db.toml"] = "x = 2\n";
  r2.erase("layers/old.toml");
  for (const Damage& damage : kDamages) {
    expect_refused(2, r2, damage);
    expect_refused(1, r1, damage);
  }
  EXPECT_EQ(run({"status"}, root()).out, "base r1\nno changes\n");
  EXPECT_EQ(hv::test::get(root() / "layers" / "web.toml"), kMarked);
}

// A tar header whose checksum fails is damage, not an entry to pass over: an update pull that
// met one no longer removes that file as if r2 did not have it.
TEST_F(DamagedDownloadE2e, ADamagedTarHeaderIsRefusedNotPassedOver) {
  const Files r1 = {{"layers/a.toml", "a = 1\n"}, {"layers/b.toml", "b = 1\n"}};
  serve(1, stored_gzip(hv::test::revision_archive(r1, false)));
  fs::create_directories(root());
  ASSERT_EQ(run({"spec", "pull"}, root()).code, 0);
  Files r2 = r1;
  r2["layers/a.toml"] = "a = 2\n";
  const Damage header = {"a tar header whose checksum fails",
                         [](std::string& b) {
                           // The name in the last file's header (its own pax header holds no name).
                           b[b.rfind("layers/b.toml")] ^= 0x20;
                         },
                         "Damaged tar archive", true};
  expect_refused(2, r2, header);
  EXPECT_EQ(hv::test::get(root() / "layers" / "b.toml"), "b = 1\n");
}

}  // namespace
