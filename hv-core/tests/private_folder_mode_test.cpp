// The folders the writer makes on the way to a file: owner-only for a private file whatever
// the umask, 0777 less the umask for any other.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "hv/core/private_file.hpp"
#include "hv/test/file_status.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::FilesBeneath;
using hv::core::Links;
using hv::core::WriteOptions;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A fresh folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "hv-pfm-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using hv::test::Umask;

// The three ways a file is written, each making the folders a/b (under the base, itself made
// when `base_too`) on the way to a/b/f.
using Write = void (*)(const fs::path& base, const WriteOptions& how);
const struct {
  const char* name;
  Write write;
  bool base_too;
} kWriters[] = {
    {"write_file", [](const fs::path& base, const WriteOptions& how) { hv::core::write_file(base / "a" / "b" / "f", "x", how); },
     true},
    {"write_file_beneath",
     [](const fs::path& base, const WriteOptions& how) {
       hv::core::write_file_beneath(base, "a/b/f", "x", Links::None, how);
     },
     true},
    {"FilesBeneath", [](const fs::path& base, const WriteOptions& how) { FilesBeneath(base, how).write("a/b/f", "x"); },
     false},
};

TEST(PrivateFolderMode, FoldersMadeForAPrivateFileAreTheOwnersAloneWhateverTheUmask) {
  const struct {
    mode_t umask;
    const char* kind;
    WriteOptions how;
    unsigned folders;
  } cases[] = {
      {000, "credential 0600", WriteOptions::credential(0600), 0700},
      {022, "credential 0600", WriteOptions::credential(0600), 0700},
      {077, "credential 0600", WriteOptions::credential(0600), 0700},
      {0700, "credential 0600", WriteOptions::credential(0600), 0700},
      {000, "credential 0400", WriteOptions::credential(0400), 0700},
      // A credential its group may read (an agent's environment file) is no less private.
      {002, "credential 0640", WriteOptions::credential(0640), 0700},
      {000, "configuration", WriteOptions::configuration(), 0700},
      {000, "private cache", WriteOptions::private_cache(), 0700},
      // Not private: the umask decides, as for any folder.
      {000, "shared setting", WriteOptions::shared_setting(0644), 0777},
      {022, "shared setting", WriteOptions::shared_setting(0644), 0755},
      {000, "user file", WriteOptions::user_file(), 0777},
      {027, "user file", WriteOptions::user_file(), 0750},
  };
  for (const auto& writer : kWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + " umask " + std::to_string(c.umask) + " " + c.kind);
      TempDir dir;
      const fs::path base = writer.base_too ? dir.path() / "base" : dir.path();
      {
        const Umask mask(c.umask);
        writer.write(base, c.how);
      }
      if (writer.base_too) EXPECT_EQ(mode_of(base), c.folders);
      EXPECT_EQ(mode_of(base / "a"), c.folders);
      EXPECT_EQ(mode_of(base / "a" / "b"), c.folders);
      EXPECT_TRUE(fs::exists(base / "a" / "b" / "f"));
    }
  }
}

TEST(PrivateFolderMode, AFolderThatIsThereKeepsItsMode) {
  // Only the folders the writer makes get the private mode: the user's own stay as they are.
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::permissions(dir.path() / "a", static_cast<fs::perms>(0755));
  const Umask mask(0);
  hv::core::write_file(dir.path() / "a" / "b" / "f", "x", WriteOptions::credential(0600));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "f"), 0600u);
}

}  // namespace
