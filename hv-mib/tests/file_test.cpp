// MIB files on disk: read whole, and their descriptions read back one at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/mib/file.hpp"
#include "hv/mib/reader.hpp"
#include "hv/test/temp_dir.hpp"

namespace hv::mib {
namespace {

TEST(MibReadFile, SizeLimitAndInvalidText) {
  hv::test::TempDir dir;
  hv::test::put(dir.path() / "a.mib", "ab\xff" "c");
  EXPECT_EQ(read_mib_file(dir.path() / "a.mib"), "ab\xef\xbf\xbd" "c");
  std::string buffer(100000, 'z');  // reused: its old text goes
  EXPECT_FALSE(read_mib_file(dir.path() / "a.mib", buffer, 4).text_is_bytes);
  EXPECT_EQ(buffer, "ab\xef\xbf\xbd" "c");
  hv::test::put(dir.path() / "b.mib", "abc");
  EXPECT_TRUE(read_mib_file(dir.path() / "b.mib", buffer).text_is_bytes);
  try {
    read_mib_file(dir.path() / "a.mib", 3);
    FAIL();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), (dir.path() / "a.mib").string() + ": larger than 3 bytes, the limit for a MIB file");
  }
  try {
    read_mib_file(dir.path() / "none.mib");
    FAIL();
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), (dir.path() / "none.mib").string() + ": No such file or directory (os error 2)");
  }
  // A FIFO is refused at once instead of waiting for a writer; a device is never read.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.mib").c_str(), 0600), 0);
  for (const std::filesystem::path& p : {dir.path() / "pipe.mib", std::filesystem::path("/dev/zero")}) {
    try {
      read_mib_file(p);
      FAIL() << p;
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), p.string() + ": not a regular file");
    }
  }
}


// A module of `objects` scalars, each with a description of `words` words over indented lines
// (and one with an empty description), under `root`.
std::string described_module(const std::string& module, const std::string& root, int objects, int words) {
  std::string text = module + " DEFINITIONS ::= BEGIN\n" + root + " OBJECT IDENTIFIER ::= { enterprises " +
                     std::to_string(objects) + " }\n";
  for (int i = objects; i >= 1; --i) {  // in the file last to first: OID order runs backwards
    text += root + std::to_string(i) + " OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only\n  DESCRIPTION\n    \"";
    for (int w = 0; w < (i == 2 ? 0 : words); ++w) text += (w % 7 == 6 ? "\n      " : " ") + root + std::to_string(w);
    text += "\"\n  ::= { " + root + " " + std::to_string(i) + " }\n";
  }
  return text + "END\n";
}

struct DescriptionsRead {
  MibSet texts;   // descriptions kept as texts
  MibSet places;  // descriptions kept as places
  MibDescriptionFiles files;
};

// The files read twice: with descriptions kept as texts, and as places with the files to read
// them back from.
void read_both_ways(const std::vector<std::filesystem::path>& paths, DescriptionsRead& out) {
  MibReader texts;
  MibReader places({.descriptions = MibReader::Descriptions::Place});
  std::string text;
  for (const auto& path : paths) {
    const MibFileRead read = read_mib_file(path, text);
    texts.add(path.string(), text);
    places.add(path.string(), text, read.text_is_bytes);
    out.files.add(path);
  }
  out.texts = texts.finish();
  out.places = places.finish();
}

// Read back in the objects' order, as the JSON listing reads them, and in the reverse order,
// from more files than are kept open, with descriptions longer than one read and a file whose
// invalid UTF-8 keeps its descriptions as texts: each description is the one kept as a text.
TEST(MibDescriptionFiles, ReadBackAsTheReaderKeepsThem) {
  hv::test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (int f = 0; f < 12; ++f) {
    const std::string root = "m" + std::to_string(f) + "x";
    paths.push_back(dir.path() / (root + ".mib"));
    hv::test::put(paths.back(), described_module("M" + std::to_string(f), root, 6, f == 3 ? 6000 : 40));
  }
  paths.push_back(dir.path() / "bad.mib");
  hv::test::put(paths.back(), "B DEFINITIONS ::= BEGIN\nbad OBJECT-TYPE DESCRIPTION \"bad \xff  byte\" ::= { iso 99 }\nEND\n");
  DescriptionsRead r;
  read_both_ways(paths, r);
  ASSERT_EQ(r.places.objects.size(), r.texts.objects.size());
  ASSERT_EQ(r.places.description_places.size(), r.texts.objects.size());
  std::vector<std::size_t> order(r.texts.objects.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::size_t i : order) {
      const MibObject& o = r.places.objects[i];
      const MibTextPlace& place = r.places.description_places[i];
      SCOPED_TRACE(std::string(o.name));
      EXPECT_EQ(o.name, r.texts.objects[i].name);
      if (place.present()) {
        EXPECT_FALSE(o.description);
        EXPECT_EQ(r.files.description(place), *r.texts.objects[i].description);
      } else {
        EXPECT_EQ(o.description, r.texts.objects[i].description);
      }
    }
    std::reverse(order.begin(), order.end());
  }
  // The file of invalid UTF-8 keeps its description as a text; an empty description is one.
  const auto bad = std::find_if(r.places.objects.begin(), r.places.objects.end(), [](const MibObject& o) { return o.name == "bad"; });
  ASSERT_NE(bad, r.places.objects.end());
  EXPECT_EQ(bad->description, "bad \xef\xbf\xbd byte");
  const auto empty = std::find_if(r.places.objects.begin(), r.places.objects.end(), [](const MibObject& o) { return o.name == "m0x2"; });
  ASSERT_NE(empty, r.places.objects.end());
  EXPECT_EQ(r.files.description(r.places.description_places[static_cast<std::size_t>(empty - r.places.objects.begin())]), "");
}

// `text` written over the file at `path` in place, as `cp` does: the same file (inode)
// emptied, then filled.
void rewrite_in_place(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Reads every description back, in the objects' order; each must be the text first read.
void expect_descriptions(DescriptionsRead& r) {
  for (std::size_t i = 0; i < r.places.objects.size(); ++i) {
    const MibTextPlace& place = r.places.description_places[i];
    if (place.present()) EXPECT_EQ(r.files.description(place), *r.texts.objects[i].description) << i;
  }
}

// A file whose bytes are no longer those read gives an error naming it, never another text:
// rewritten in place before it is opened again or while it is open (its first description
// already read back, the others read after the change), with the same size and times, cut
// short, replaced by another, or removed.
TEST(MibDescriptionFiles, AFileChangedSinceItWasReadIsAnError) {
  struct Case {
    const char* what;
    bool open_first;  // a description read back before the change, the file kept open
    void (*change)(const std::filesystem::path& path);
  };
  // The same module one line lower: every description's place holds other bytes, the file
  // keeps its size and modification time.
  const auto shifted = [](const std::filesystem::path& p) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    const std::string text = read_mib_file(p);
    rewrite_in_place(p, ("--\n" + text).substr(0, text.size()));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  const Case cases[] = {
      {"rewritten in place", false, shifted},
      {"rewritten in place while open", true, shifted},
      {"cut short while open", true, [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 10); }},
      {"replaced by another", false, [](const std::filesystem::path& p) {
         hv::test::put(p.string() + ".new", described_module("M", "n", 3, 20));
         std::filesystem::rename(p.string() + ".new", p);
       }},
      {"removed", false, [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hv::test::TempDir dir;
    const std::filesystem::path path = dir.path() / "m.mib";
    hv::test::put(path, described_module("M", "m", 3, 20));
    DescriptionsRead r;
    read_both_ways({path}, r);
    const std::vector<MibTextPlace>& places = r.places.description_places;
    ASSERT_EQ(places.size(), 4u);  // m, then m1, m2 (empty) and m3
    if (c.open_first) EXPECT_EQ(r.files.description(places[1]), *r.texts.objects[1].description);
    c.change(path);
    try {
      r.files.description(places[3]);
      FAIL();
    } catch (const hv::Error& e) {
      EXPECT_EQ(e.full(), path.string() + (std::string_view(c.what) == "removed"
                                               ? ": No such file or directory (os error 2)"
                                               : ": changed since it was read; run the command again"));
    }
  }
}

// A change of a file's state alone, or a file put in its place that holds the same bytes,
// leaves its descriptions as they were, whether the file was open or not.
TEST(MibDescriptionFiles, AChangeOfStateAloneIsNoChange) {
  struct Case {
    const char* what;
    void (*change)(const std::filesystem::path& path);
  };
  const Case cases[] = {
      {"touched", [](const std::filesystem::path& p) {
         const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"made read-only", [](const std::filesystem::path& p) { ASSERT_EQ(::chmod(p.c_str(), 0400), 0); }},
      {"linked", [](const std::filesystem::path& p) { std::filesystem::create_hard_link(p, p.string() + ".link"); }},
      {"copied over with the same bytes", [](const std::filesystem::path& p) {
         rewrite_in_place(p, read_mib_file(p));
       }},
      {"replaced by a copy", [](const std::filesystem::path& p) {
         hv::test::put(p.string() + ".new", read_mib_file(p));
         std::filesystem::rename(p.string() + ".new", p);
       }},
  };
  for (const Case& c : cases) {
    for (const bool open_first : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (open_first ? ", while open" : ""));
      hv::test::TempDir dir;
      const std::filesystem::path path = dir.path() / "m.mib";
      hv::test::put(path, described_module("M", "m", 3, 20));
      DescriptionsRead r;
      read_both_ways({path}, r);
      if (open_first) expect_descriptions(r);
      c.change(path);
      expect_descriptions(r);
    }
  }
}

}  // namespace
}  // namespace hv::mib
