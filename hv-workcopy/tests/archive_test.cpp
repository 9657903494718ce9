#include "hv/cmd/workcopy/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/scratch_file.hpp"
#include "hv/core/sha256.hpp"
#include "plain_tar.hpp"

namespace hv::cmd {
namespace {

enum class EntryType { File, Dir, Symlink, Hardlink };

struct Entry {
  std::string path;
  std::string content;
  EntryType type = EntryType::File;
};

enum class Format { Pax, Ustar, Gnu };

la_ssize_t append_to_string(struct archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// Writes under a UTF-8 character type, so that the pax writer records non-ASCII paths in
// UTF-8 as the platform's writer does; the reader runs in the program's "C" locale.
class Utf8Locale {
 public:
  Utf8Locale() : saved_(std::setlocale(LC_CTYPE, nullptr)) { std::setlocale(LC_CTYPE, "C.UTF-8"); }
  ~Utf8Locale() { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  std::string saved_;
};

// A tar archive of the entries written with the library's writer, gzip-compressed unless
// `gzip` is false.
std::string make_archive(const std::vector<Entry>& entries, Format format = Format::Pax,
                         bool gzip = true) {
  const Utf8Locale utf8;
  std::string out;
  struct archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  switch (format) {
    case Format::Pax: archive_write_set_format_pax_restricted(a); break;
    case Format::Ustar: archive_write_set_format_ustar(a); break;
    case Format::Gnu: archive_write_set_format_gnutar(a); break;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  EXPECT_EQ(archive_write_open(a, &out, nullptr, append_to_string, nullptr), ARCHIVE_OK);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.type) {
      case EntryType::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case EntryType::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case EntryType::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case EntryType::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (e.type == EntryType::File && !e.content.empty()) {
      EXPECT_EQ(archive_write_data(a, e.content.data(), e.content.size()),
                static_cast<la_ssize_t>(e.content.size()));
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string unpack_error(std::string_view bytes, const ArchiveLimits& limits = {}) {
  try {
    unpack_revision_archive(bytes, limits);
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "no error";
}

TEST(RevisionArchive, TakesRegularFilesAndSkipsTheRest) {
  for (const Format format : {Format::Pax, Format::Ustar, Format::Gnu}) {
    const std::string bytes = make_archive(
        {{"layers/", "", EntryType::Dir},
         {"layers/web.toml", "kind = \"Layer\"\n"},
         {"routes/link.toml", "layers/web.toml", EntryType::Symlink},
         {"routes/hard.toml", "layers/web.toml", EntryType::Hardlink},
         {"routes/wéb.toml", "ü\n"},
         {"layers/db.toml", ""}},
        format);
    const SpecTree tree = unpack_revision_archive(bytes);
    EXPECT_EQ(tree, (SpecTree{{"layers/db.toml", ""},
                              {"layers/web.toml", "kind = \"Layer\"\n"},
                              {"routes/wéb.toml", "ü\n"}}))
        << static_cast<int>(format);
  }
}

TEST(RevisionArchive, LongNamesAndRepeatedPaths) {
  const std::string long_path = "layers/" + std::string(150, 'x') + "/" + std::string(60, 'y') +
                                ".toml";
  for (const Format format : {Format::Pax, Format::Gnu}) {
    const std::string bytes = make_archive(
        {{long_path, "a"}, {"layers/web.toml", "old"}, {"layers/web.toml", "new"}}, format);
    EXPECT_EQ(unpack_revision_archive(bytes),
              (SpecTree{{long_path, "a"}, {"layers/web.toml", "new"}}));
  }
}

TEST(RevisionArchive, RefusesPathsOutsideTheSpecRule) {
  for (const char* path : {"./layers/web.toml", "/layers/web.toml", "layers/../x.toml",
                           "README.md", "layers/.hidden.toml", "layers//web.toml"}) {
    const std::string bytes = make_archive({{"layers/ok.toml", "x"}, {path, "x"}});
    EXPECT_EQ(unpack_error(bytes), "archive contains an invalid path \"" + std::string(path) + "\"");
  }
  // A symbolic link is skipped before its path is looked at.
  const std::string link = make_archive({{"../escape.toml", "/etc/passwd", EntryType::Symlink}});
  EXPECT_TRUE(unpack_revision_archive(link).empty());
}

TEST(RevisionArchive, DamagedOrForeignBytesFail) {
  const std::string good = make_archive({{"layers/web.toml", std::string(5000, 'a')}});
  EXPECT_NE(unpack_error(good.substr(0, good.size() / 2)), "no error");
  EXPECT_NE(unpack_error(good.substr(0, good.size() - 4)), "no error");
  EXPECT_EQ(unpack_error("not an archive at all"), "invalid gzip header");
  EXPECT_EQ(unpack_error(""), "invalid gzip header");
  // A tar without gzip around it is refused too.
  EXPECT_EQ(unpack_error(make_archive({{"layers/web.toml", "x"}}, Format::Pax, false)),
            "invalid gzip header");
  EXPECT_EQ(unpack_error(make_archive({{"layers/web.toml", "\xff\xfe"}})),
            "archive entry \"layers/web.toml\" is not valid UTF-8");
}

TEST(RevisionArchive, EmptyTarGivesEmptyTree) {
  EXPECT_TRUE(unpack_revision_archive(make_archive({})).empty());
}

// A small archive that decompresses to a huge entry, or to many entries, stops at the caps
// instead of filling memory.
TEST(RevisionArchive, CapsEntryAndTotalSize) {
  const std::string big = make_archive(
      {{"layers/big.toml", std::string(kMaxArchiveEntryBytes + 1, 'a')}});
  EXPECT_LT(big.size(), 64u * 1024);
  EXPECT_EQ(unpack_error(big), "archive entry \"layers/big.toml\" is larger than 8388608 bytes");
  EXPECT_EQ(unpack_revision_archive(
                make_archive({{"layers/max.toml", std::string(kMaxArchiveEntryBytes, 'a')}}))
                .at("layers/max.toml")
                .size(),
            kMaxArchiveEntryBytes);

  std::vector<Entry> many;
  for (int i = 0; i < 10; ++i) many.push_back({"layers/f" + std::to_string(i) + ".toml", "0123456789"});
  const std::string bytes = make_archive(many);
  // Each entry counts its path (14 bytes) and its content (10 bytes).
  EXPECT_EQ(unpack_revision_archive(bytes, {100, 240}).size(), 10u);
  EXPECT_EQ(unpack_error(bytes, {100, 240, 9}), "archive has more than 9 entries");
  EXPECT_EQ(unpack_error(bytes, {100, 239}), "archive is larger than 239 bytes");
  EXPECT_EQ(unpack_error(bytes, {9, 1000}), "archive entry \"layers/f0.toml\" is larger than 9 bytes");
}

// A download kept in a scratch file is read from it as the same bytes in memory are: the same
// tree, or the same error, the caps included.
TEST(RevisionArchive, AnArchiveInAFileIsReadAsItsBytesAre) {
  const std::string good = make_archive({{"layers/web.toml", "kind = \"Layer\"\n"}, {"layers/db.toml", ""}});
  const std::string many = make_archive({{"layers/a.toml", "1"}, {"layers/b.toml", "2"}, {"layers/c.toml", "3"}});
  const struct {
    std::string bytes;
    ArchiveLimits limits;
  } cases[] = {
      {good, {}},
      {good.substr(0, good.size() / 2), {}},
      {"not an archive at all", {}},
      {"", {}},
      {"\x1f", {}},
      {many, {100, 1000, 2}},
      {many, {100, 20, 1000}},
      {good, {5, 1000, 1000}},
      {make_archive({{"../x.toml", "x"}}), {}},
  };
  for (const auto& c : cases) {
    hv::core::ScratchFile file = hv::core::ScratchFile::make();
    file.write("bytes of an earlier try");
    file.restart();
    file.write(c.bytes);
    auto outcome = [](const std::function<SpecTree()>& unpack) -> std::string {
      try {
        return "a tree of " + std::to_string(unpack().size());
      } catch (const hv::Error& e) {
        return e.full();
      }
    };
    EXPECT_EQ(outcome([&] { return unpack_revision_archive_file(file.fd(), c.limits); }),
              outcome([&] { return unpack_revision_archive(c.bytes, c.limits); }));
    // Its digests are taken under the same rules.
    std::string digested;
    try {
      digested = "a tree of " + std::to_string(digest_revision_archive_file(file.fd(), c.limits).size());
    } catch (const hv::Error& e) {
      digested = e.full();
    }
    EXPECT_EQ(digested, outcome([&] { return unpack_revision_archive(c.bytes, c.limits); }));
  }
  hv::core::ScratchFile file = hv::core::ScratchFile::make();
  file.write(good);
  EXPECT_EQ(unpack_revision_archive_file(file.fd()), unpack_revision_archive(good));
}

// The digests of an archive are those of the tree it unpacks to: in path order, of two entries
// with one path the later standing.
TEST(RevisionArchive, DigestsAreThoseOfTheUnpackedTree) {
  const std::string bytes = make_archive({{"layers/b.toml", "first"},
                                          {"layers/a.toml", "1"},
                                          {"layers/b.toml", "the later one"},
                                          {"layers/c.toml", ""},
                                          {"layers/b.toml/", "", EntryType::Dir}});
  hv::core::ScratchFile file = hv::core::ScratchFile::make();
  file.write(bytes);
  const ArchiveDigests digests = digest_revision_archive_file(file.fd());
  const SpecTree tree = unpack_revision_archive(bytes);
  ASSERT_EQ(digests.size(), tree.size());
  std::size_t i = 0;
  for (const auto& [path, text] : tree) {
    EXPECT_EQ(digests.path(i), path);
    EXPECT_EQ(digests.file_size(i), text.size());
    EXPECT_EQ(digests.digest(i), hv::core::sha256(std::string_view(text)));
    ++i;
  }
  EXPECT_EQ(tree.at("layers/b.toml"), "the later one");
}

// `raw` gzip-compressed as one member (at `level` 0, in stored blocks: the bytes as they are).
std::string gzip(std::string_view raw, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The tar header at `at` given `change`, its checksum made right again.
std::string changed_header(std::string tar, std::size_t at, const std::function<void(char*)>& change) {
  char* h = tar.data() + at;
  change(h);
  unsigned sum = 8 * ' ';
  for (std::size_t i = 0; i < 512; ++i) {
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(h[i]);
  }
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  return tar;
}

// What the archive in a file gives, by either reader: the tree or the error.
std::string file_outcome(const std::string& bytes) {
  hv::core::ScratchFile file = hv::core::ScratchFile::make();
  file.write(bytes);
  try {
    const SpecTree tree = unpack_revision_archive_file(file.fd());
    std::string out;
    for (const auto& [path, text] : tree) out += path + "=" + text + ";";
    return out;
  } catch (const hv::Error& e) {
    return e.full();
  }
}

std::string bytes_outcome(const std::string& bytes) {
  try {
    const SpecTree tree = unpack_revision_archive(bytes);
    std::string out;
    for (const auto& [path, text] : tree) out += path + "=" + text + ";";
    return out;
  } catch (const hv::Error& e) {
    return e.full();
  }
}

// The gzip member `member` with the header flags `flags` and their `fields` after the fixed ten
// bytes (with the header's own checksum, FHCRC, appended when the flags ask for it).
std::string with_gzip_fields(const std::string& member, unsigned char flags, const std::string& fields) {
  std::string header = member.substr(0, 10) + fields;
  header[3] = static_cast<char>(flags);
  if ((flags & 2) != 0) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    header += static_cast<char>(crc & 0xff);
    header += static_cast<char>((crc >> 8) & 0xff);
  }
  return header + member.substr(10);
}

// Whether the plain reader takes the archive alone (and what it takes then).
bool read_alone(const std::string& bytes) {
  hv::core::ScratchFile file = hv::core::ScratchFile::make();
  file.write(bytes);
  SpecTree taken;
  return read_plain_tar(file.fd(), ArchiveLimits{}, [&](std::string&& path, std::string& text) {
    taken.insert_or_assign(std::move(path), std::move(text));
  });
}

// The usual archives (ustar headers, POSIX or GNU, of files and folders with ASCII paths) are
// read without the archive library; any other entry, header or stream is left to it, and
// either way an archive in a file gives what its bytes give to the library.
TEST(RevisionArchive, PlainArchivesAreReadAloneAndTheRestByTheLibrary) {
  const std::string prefixed = "layers/" + std::string(90, 'p') + "/" + std::string(40, 'n') + ".toml";
  const std::vector<Entry> files = {{"layers/", "", EntryType::Dir},
                                    {"layers/web.toml", "kind = \"Layer\"\n"},
                                    {"layers/web.toml", "the later one"},
                                    {"layers/db.toml", ""},
                                    {prefixed, std::string(1300, 'x')}};
  const std::string ustar = make_archive(files, Format::Ustar, false);
  const std::size_t second = 512;  // the header of layers/web.toml
  std::string no_end = ustar;  // the entries' blocks, without the blocks of zeros after them
  while (no_end.size() >= 512 && no_end.find_first_not_of('\0', no_end.size() - 512) == std::string::npos)
    no_end.resize(no_end.size() - 512);
  const std::string one = gzip(ustar);
  // An archive that compresses to more than a few hundred KiB: read over many refills of input.
  std::string noise;
  for (std::uint32_t x = 1; noise.size() < 600 * 1024;) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>('!' + (x >> 16) % 90);
  }
  const std::string large = gzip(make_archive({{"layers/noise.toml", noise}, {"layers/web.toml", "x"}}, Format::Ustar, false));
  EXPECT_GT(large.size(), 400u * 1024);
  const struct {
    const char* what;
    std::string bytes;
    bool alone;
  } cases[] = {
      {"ustar", one, true},
      {"POSIX headers without extended ones", make_archive(files, Format::Pax), true},
      {"GNU headers", make_archive({{"layers/web.toml", "x"}, {"layers/", "", EntryType::Dir}}, Format::Gnu), true},
      {"an empty archive", make_archive({}, Format::Ustar), true},
      {"a GNU long name", make_archive({{"layers/" + std::string(120, 'l') + ".toml", "x"}}, Format::Gnu), false},
      {"an extended header", make_archive({{"routes/wéb.toml", "ü"}}, Format::Pax), false},
      {"a link", make_archive({{"routes/l.toml", "layers/web.toml", EntryType::Symlink}}, Format::Ustar), false},
      {"a hard link", make_archive({{"routes/h.toml", "layers/web.toml", EntryType::Hardlink}}, Format::Ustar), false},
      {"a wrong checksum", gzip([&] { std::string t = ustar; t[second] = 'L'; return t; }()), false},
      {"a size in base 256",
       gzip(changed_header(ustar, second, [](char* h) { std::memset(h + 124, 0, 12); h[124] = '\x80'; h[135] = 15; })),
       false},
      {"a folder with a size", gzip(changed_header(ustar, 0, [](char* h) { std::memcpy(h + 124, "00000000001", 11); })), false},
      {"a file named as a folder", gzip(changed_header(ustar, second, [](char* h) { h[15] = '/'; })), false},
      {"a path outside the rule", gzip(changed_header(ustar, second, [](char* h) { std::memcpy(h, "../x.toml\0", 10); })), false},
      {"text that is not UTF-8", make_archive({{"layers/web.toml", "\xff"}}, Format::Ustar), false},
      {"no blocks of zeros at the end", gzip(no_end), false},
      {"a file with a link target", gzip(changed_header(ustar, second, [](char* h) { std::memcpy(h + 157, "other", 5); })), false},
      {"an old header without the ustar mark", gzip(changed_header(ustar, second, [](char* h) { std::memset(h + 257, 0, 8); })), false},
      // (The library refuses the archive for the first; the others it reads.)
      {"a first header whose mode is no number", gzip(changed_header(ustar, 0, [](char* h) { std::memcpy(h + 100, "zzzzzzz", 7); })), false},
      {"a header whose time is no number", gzip(changed_header(ustar, second, [](char* h) { std::memcpy(h + 136, "zzzzzzzzzzz", 11); })), false},
      {"a header whose owner is no number", gzip(changed_header(ustar, second, [](char* h) { std::memcpy(h + 108, "-------", 7); })), false},
      {"a header whose device number is no number", gzip(changed_header(ustar, second, [](char* h) { std::memcpy(h + 337, "1x", 2); })), false},
      {"a GNU header with a sparse map", [&] {
         const std::string gnu = make_archive({{"layers/web.toml", "x"}}, Format::Gnu, false);
         return gzip(changed_header(gnu, 0, [](char* h) { std::memset(h + 398, '\xff', 100); }));
       }(), false},
      {"a GNU header marked as extended", [&] {
         const std::string gnu = make_archive({{"layers/web.toml", "x"}}, Format::Gnu, false);
         return gzip(changed_header(gnu, 0, [](char* h) { h[482] = 1; }));
       }(), false},
      {"a gzip header with a name", with_gzip_fields(one, 8, std::string("r.tar\0", 6)), true},
      {"a gzip header marked as text", with_gzip_fields(one, 1, ""), true},
      {"a gzip header with a comment", with_gzip_fields(one, 16, std::string("c\0", 2)), true},
      {"a gzip header with an extra field", with_gzip_fields(one, 4, std::string("\x04\0abcd", 6)), true},
      {"a gzip header with its own checksum", with_gzip_fields(one, 2, ""), true},
      {"the tar in two gzip members", gzip(std::string_view(ustar).substr(0, 1024)) + gzip(std::string_view(ustar).substr(1024)), true},
      {"a stream going on far past the end", gzip(ustar + std::string(2 * 1024 * 1024, '\0')), true},
      {"a large archive", large, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_alone(c.bytes), c.alone) << c.what;
    EXPECT_EQ(file_outcome(c.bytes), bytes_outcome(c.bytes)) << c.what;
  }
  EXPECT_EQ(file_outcome(one), "layers/db.toml=;" + prefixed + "=" + std::string(1300, 'x') + ";layers/web.toml=the later one;");
}

// What an archive gives by every reading: its bytes by the library, a download by the plain
// reader (or the library after it), and a download's digests: the files, or the error.
std::string every_outcome(const std::string& bytes, const ArchiveLimits& limits = {}) {
  const auto listed = [](const SpecTree& tree) {
    std::string out;
    for (const auto& [path, text] : tree) out += path + "=" + text + ";";
    return out;
  };
  const auto outcome = [](const std::function<std::string()>& read) {
    try {
      return read();
    } catch (const hv::Error& e) {
      return e.full();
    }
  };
  hv::core::ScratchFile file = hv::core::ScratchFile::make();
  file.write(bytes);
  const std::string in_memory = outcome([&] { return listed(unpack_revision_archive(bytes, limits)); });
  const std::string in_a_file = outcome([&] { return listed(unpack_revision_archive_file(file.fd(), limits)); });
  const std::string digested = outcome([&] {
    const ArchiveDigests d = digest_revision_archive_file(file.fd(), limits);
    std::string out;
    for (std::size_t i = 0; i < d.size(); ++i) out += std::string(d.path(i)) + "=" + std::to_string(d.file_size(i)) + ";";
    return out;
  });
  const std::string sizes = outcome([&] {
    std::string out;
    for (const auto& [path, text] : unpack_revision_archive(bytes, limits)) out += path + "=" + std::to_string(text.size()) + ";";
    return out;
  });
  EXPECT_EQ(in_a_file, in_memory);
  EXPECT_EQ(digested, sizes);
  return in_memory;
}

// `member` with the four bytes at `at` from its end (the trailer's CRC-32 at 8, its length at
// 4) changed.
std::string with_trailer_changed(std::string member, std::size_t at) {
  member[member.size() - at] ^= 1;
  return member;
}

// An archive is checked to its last byte, whichever reader reads it: every gzip member whole,
// its CRC-32 and length holding, nothing after the last one but members or zeros, every tar
// header's checksum holding; anything else fails before a tree is had. Whole members after the tar's end
// are read and checked, and what they hold is passed over.
TEST(RevisionArchive, AnArchiveIsCheckedToItsLastByte) {
  const std::string text = "kind = \"Layer\"\nmarker = \"STORED-TEXT\"\n";
  const std::string tar = make_archive({{"layers/web.toml", text}, {"layers/db.toml", "x"}}, Format::Ustar, false);
  const std::string files = "layers/db.toml=x;layers/web.toml=" + text + ";";
  const std::string one = gzip(tar);
  // In stored blocks, a byte of the text changed changes nothing but what the checksum covers.
  std::string stored_damaged = gzip(tar, 0);
  stored_damaged[stored_damaged.find("STORED-TEXT")] = 'Z';
  // Large enough to come in many pieces of input and of inflated bytes.
  std::string noise;
  for (std::uint32_t x = 7; noise.size() < 600 * 1024;) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>('!' + (x >> 16) % 90);
  }
  const std::string large = gzip(make_archive({{"layers/noise.toml", noise}}, Format::Ustar, false), 0);
  std::string large_damaged = large;
  large_damaged[large.size() / 2] ^= 0x20;
  std::string bad_block = one;
  bad_block[10] |= 0x06;  // the first block's type: 3, reserved
  std::string tar_damaged = tar;
  tar_damaged[1024] ^= 1;  // the second header's name, its checksum left as it was
  // (Its name kept in UTF-8 in an extended header, read in the C locale: the library warns that
  // it cannot convert it, and keeps it as stored.)
  const std::string pax = make_archive({{"routes/w\xc3\xa9" "b.toml", "x"}}, Format::Pax, false);
  std::string pax_damaged = pax;
  pax_damaged[512] = 'z';  // the length of the extended header's first record
  const struct {
    const char* what;
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {"whole", one, files},
      {"a wrong CRC-32", with_trailer_changed(one, 8), "gzip checksum does not match the data"},
      {"a wrong length", with_trailer_changed(one, 1), "gzip length does not match the data"},
      {"a byte changed in a stored block", stored_damaged, "gzip checksum does not match the data"},
      {"a trailer cut short", one.substr(0, one.size() - 3), "truncated gzip stream"},
      {"no trailer", one.substr(0, one.size() - 8), "truncated gzip stream"},
      {"the deflate data cut short", one.substr(0, one.size() / 2), "truncated gzip stream"},
      {"a deflate block of the reserved type", bad_block, "damaged gzip stream: invalid block type"},
      {"a large archive, whole", large, "layers/noise.toml=" + noise + ";"},
      {"a large archive with a byte changed", large_damaged, "gzip checksum does not match the data"},
      {"a large archive with a wrong CRC-32", with_trailer_changed(large, 7), "gzip checksum does not match the data"},
      {"a large archive cut short", large.substr(0, large.size() - 1000), "truncated gzip stream"},
      {"a whole member after it", one + gzip("more"), files},
      {"an empty member after it", one + gzip(""), files},
      {"a damaged member after it", one + with_trailer_changed(gzip("more"), 8), "gzip checksum does not match the data"},
      {"a cut member after it", one + gzip("more").substr(0, 12), "truncated gzip stream"},
      {"bytes after it", one + "trailing", "bytes after the gzip stream are not a gzip member"},
      {"zeros after it (a writer's last block padded)", one + std::string(9000, '\0'), files},
      {"zeros, then bytes, after it", one + std::string(9000, '\0') + "x", "bytes after the gzip stream are not a gzip member"},
      {"zeros, then a member, after it", one + std::string(10, '\0') + gzip(""), "bytes after the gzip stream are not a gzip member"},
      {"half a gzip magic after it", one + "\x1f", "bytes after the gzip stream are not a gzip member"},
      {"a damaged trailer well after the tar's end",
       with_trailer_changed(gzip(tar + std::string(600 * 1024, '\0')), 8), "gzip checksum does not match the data"},
      {"a gzip header with a wrong checksum of its own", [&] {
         std::string b = with_gzip_fields(one, 2, "");
         b[10] ^= 1;
         return b;
       }(), "invalid gzip header"},
      {"a gzip header with reserved flags", with_gzip_fields(one, 0x20, ""), "invalid gzip header"},
      {"a gzip header with a name that never ends", with_gzip_fields(one, 8, "r.tar").substr(0, 15), "truncated gzip stream"},
      {"a tar header whose checksum fails", gzip(tar_damaged), "Damaged tar archive"},
      {"a name in UTF-8 in an extended header", gzip(pax), "routes/w\xc3\xa9" "b.toml=x;"},
      {"an extended header that is malformed", gzip(pax_damaged), "Ignoring malformed pax extended attributes"},
  };
  for (const auto& c : cases) EXPECT_EQ(every_outcome(c.bytes), c.outcome) << c.what;

  // What the stream inflates to, all of it, is bounded: past the tar's end as before it.
  ArchiveLimits limits;
  limits.stream_bytes = tar.size() + 1000;
  EXPECT_EQ(every_outcome(one, limits), files);
  EXPECT_EQ(every_outcome(gzip(tar + std::string(1001, '\0')), limits),
            "archive inflates to more than " + std::to_string(limits.stream_bytes) + " bytes");
}

}  // namespace
}  // namespace hv::cmd
