// Host construction, the epoch thread, the module table and the compiled-module cache.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "hv/core/file_lock.hpp"
#include "hv/core/write_temporary.hpp"
#include "hv/wasm/cache_note.hpp"
#include "internal.hpp"
#include "support.hpp"

namespace hv::wasm::test {
namespace {

namespace fs = std::filesystem;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The files of a cache directory other than its key.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "key") out.push_back(e.path().filename());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WasmHostTest, EpochAdvancesAndDroppingJoinsTheThread) {
  {
    // The engine's own threads start with the first host, in the background: a compilation
    // waits until they are there.
    WasmHost warm(small_config());
    warm.load_module(tiny_module(1));
  }
  std::size_t before = thread_count();
  for (int i = 0; i < 5; ++i) {
    WasmHost host(small_config());
  }
  EXPECT_EQ(thread_count(), before);

  // Two ticks come, however long a loaded machine takes to give them.
  WasmHost host(small_config());
  const std::uint64_t first = host.epoch();
  while (host.epoch() < first + 2) std::this_thread::yield();
}

TEST(WasmHostTest, CacheDirIsCreatedOrRefused) {
  TempDir tmp;
  WasmHostConfig config = small_config();
  config.cache_dir = tmp.path() / "a" / "b";
  { WasmHost host(config); }
  EXPECT_TRUE(fs::is_directory(*config.cache_dir));
  // Owner-only, whatever the umask: the folder, and the key that the files are made with; a
  // folder made on the way is others' to look into, never to change.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(mode_of(tmp.path() / "a"), 0755u & ~umask);
  EXPECT_EQ(mode_of(*config.cache_dir), 0700u);
  EXPECT_EQ(mode_of(*config.cache_dir / "key"), 0600u);
  const auto key = read_file(*config.cache_dir / "key");
  EXPECT_EQ(key.size(), 32u);
  fs::permissions(*config.cache_dir, fs::perms(0755));
  { WasmHost again(config); }  // an existing directory is fine, and made owner-only
  EXPECT_EQ(mode_of(*config.cache_dir), 0700u);
  EXPECT_EQ(read_file(*config.cache_dir / "key"), key);

  // A key open to others is not trusted.
  fs::permissions(*config.cache_dir / "key", fs::perms(0644));
  WasmError open_key = error_of([&] { WasmHost host(config); });
  EXPECT_EQ(open_key.kind(), WasmError::Kind::Cache);
  EXPECT_EQ(open_key.full(), "module cache " + (*config.cache_dir / "key").string() +
                                 ": the key belongs to another user or is open to others");

  write_file(tmp.path() / "file", {1, 2, 3});
  config.cache_dir = tmp.path() / "file";
  WasmError e = error_of([&] { WasmHost host(config); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Cache);
  EXPECT_EQ(e.path(), tmp.path() / "file");
  EXPECT_EQ(e.full().rfind("module cache " + (tmp.path() / "file").string() + ": ", 0), 0u) << e.full();
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_NE(e.cause()->find<IoError>(), nullptr);
}

TEST(WasmHostTest, ModuleIdIsTheDigestOfTheBytes) {
  EXPECT_EQ(module_id_of({}).to_string(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(module_id_of(as_bytes(std::string("abc"))).debug(),
            "ModuleId(ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad)");
  auto a = tiny_module(1);
  auto b = tiny_module(2);
  EXPECT_EQ(module_id_of(a), module_id_of(tiny_module(1)));
  EXPECT_NE(module_id_of(a), module_id_of(b));
}

TEST(WasmHostTest, ResolvingAnUnknownIdIsNotLoaded) {
  WasmHost host(small_config());
  ModuleId id = module_id_of(tiny_module(7));
  WasmError e = error_of([&] { host.resolve_module(ModuleRef::from_id(id)); });
  EXPECT_EQ(e.kind(), WasmError::Kind::NotLoaded);
  EXPECT_EQ(e.full(), "module " + id.to_string() + " is not loaded");

  host.load_module(tiny_module(7));
  EXPECT_NE(host.resolve_module(ModuleRef::from_id(id)), nullptr);
  EXPECT_EQ(host.run_raw(ModuleRef::from_id(id), {}, Instant{}).size(), 0u);
}

TEST(WasmHostTest, TableEvictsTheOldestLoadBeyondTheBound) {
  WasmHost host(small_config());
  std::vector<ModuleId> ids;
  for (std::uint8_t i = 0; i < 9; ++i) ids.push_back(host.load_module(tiny_module(i)));
  EXPECT_FALSE(host.is_loaded(ids[0]));
  for (int i = 1; i < 9; ++i) EXPECT_TRUE(host.is_loaded(ids[static_cast<size_t>(i)]));
  // A resolve does not refresh a module's place; loading the first again evicts the second.
  host.resolve_module(ModuleRef::from_id(ids[1]));
  host.load_module(tiny_module(0));
  EXPECT_TRUE(host.is_loaded(ids[0]));
  EXPECT_FALSE(host.is_loaded(ids[1]));

  WasmHostConfig config = small_config();
  config.max_loaded_modules = 0;
  WasmHost one(config);
  one.load_module(tiny_module(1));
  one.load_module(tiny_module(2));
  EXPECT_FALSE(one.is_loaded(ids[1]));
  EXPECT_TRUE(one.is_loaded(ids[2]));
}

// A run holds its module for as long as it runs: neither eviction from the table nor the
// end of the host takes it from under the run.
TEST(WasmHostTest, EvictedModuleStaysUsableByItsHolder) {
  WasmHostConfig config = small_config();
  config.max_loaded_modules = 1;
  const auto probe = module_bytes("probe");
  std::shared_ptr<const LoadedModule> held;
  {
    WasmHost host(config);
    held = host.resolve_module(ModuleRef::from_bytes(probe));
    host.load_module(tiny_module(2));
    EXPECT_FALSE(host.is_loaded(module_id_of(probe)));
  }
  ASSERT_NE(held, nullptr);
  const EngineApi& api = *held->api;
  char* message = nullptr;
  hv_wasm_engine* engine = api.engine_new(&message);
  ASSERT_NE(engine, nullptr) << take_engine_text(api, message);
  const std::string request = "echo still here";
  const char* const args[] = {"module"};
  hv_wasm_run_options options{};
  options.stdin_data = reinterpret_cast<const std::uint8_t*>(request.data());
  options.stdin_length = request.size();
  options.stdout_capacity = 1024;
  options.stderr_capacity = 1024;
  options.args = args;
  options.arg_count = 1;
  options.deadline_epoch = UINT64_MAX;
  hv_wasm_run_result result{};
  api.run(engine, held->handle, &options, &result);
  EXPECT_EQ(result.outcome, HV_WASM_RUN_OK) << (result.message != nullptr ? result.message : "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.stdout_data), result.stdout_length), "still here");
  api.run_result_free(&result);
  api.engine_release(engine);
}

class CacheTest : public ::testing::Test {
 protected:
  WasmHostConfig config() {
    WasmHostConfig c = small_config();
    c.cache_dir = dir_.path();
    return c;
  }
  // Loads `bytes` in a new host; returns the final path.
  fs::path load(const std::vector<std::uint8_t>& bytes, WasmHostConfig c) {
    WasmHost host(std::move(c));
    host.load_module(bytes);
    return host.cache_path(module_id_of(bytes));
  }
  std::string run(const std::vector<std::uint8_t>& bytes, const std::string& request) {
    WasmHost host(config());
    return run_text(host, bytes, request);
  }

  TempDir dir_;
  std::vector<std::uint8_t> probe_ = module_bytes("probe");
};

TEST_F(CacheTest, FileNameIsIdAndFingerprint) {
  fs::path path = load(probe_, config());
  std::string name = path.filename().string();
  ASSERT_EQ(name.size(), 64 + 1 + 16 + 6);
  EXPECT_EQ(name.substr(0, 64), module_id_of(probe_).to_string());
  EXPECT_EQ(name.substr(81), ".cwasm");
  EXPECT_EQ(entries(dir_.path()), std::vector<fs::path>{path.filename()});
  // Owner-only, whatever the umask.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A host with other rewriting settings has another fingerprint: a second file beside it.
  WasmHostConfig other = config();
  other.max_memory_bytes = 32 * 1024 * 1024;
  fs::path second = load(probe_, other);
  EXPECT_NE(second, path);
  EXPECT_EQ(entries(dir_.path()).size(), 2u);
}

// The next load takes the file as it stands: the rewritten module in it, not rewritten
// again, and, once the file holds the engine's optimised code, that code, with nothing
// compiled at all. The file is read, never rewritten.
TEST_F(CacheTest, CacheFileIsUsedOnTheNextLoad) {
  const fs::path path = load(probe_, config());
  const ModuleId id = module_id_of(probe_);
  for (const LoadedFrom from : {LoadedFrom::CachedModule, LoadedFrom::CachedEncoding}) {
    if (from == LoadedFrom::CachedEncoding) {
      ASSERT_EQ(fill_cache_with_optimized_code(config(), id), FillOutcome::Filled);
    }
    const auto good = read_file(path);
    const auto mtime = fs::last_write_time(path);
    WasmHost host(config());
    EXPECT_EQ(run_text(host, probe_, "echo hi"), "hi");
    EXPECT_EQ(host.loaded_from(id), from);
    EXPECT_EQ(fs::last_write_time(path), mtime);
    EXPECT_EQ(read_file(path), good);
  }
}

// A run that stores a module's file clears what would otherwise stay for ever: the module's
// files made by other builds of the program (each build has fingerprints of its own), and
// temporary files and locks left for more than a day by processes that have gone. Across two
// builds the cache keeps one file per module and limits.
TEST_F(CacheTest, StoringAFileClearsOtherBuildsFilesAndOldLeftovers) {
  const ModuleId id = module_id_of(probe_);
  const ModuleId other_id = module_id_of(tiny_module(8));
  constexpr std::uint64_t kOtherFingerprint = 0x0123456789abcdef;
  const fs::path other_limits = fs::path(load(probe_, [&] {
                                  WasmHostConfig c = config();
                                  c.max_memory_bytes = 32 * 1024 * 1024;
                                  return c;
                                }())).filename();
  const CacheKey key = [&] {
    CacheKey k{};
    const auto bytes = read_file(dir_.path() / "key");
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
  }();
  // The file another build made: this build's layout with another build in it, and the
  // layout of the build before it.
  auto another_build = encode_cache_file(key, kOtherFingerprint, id, ModuleInfo{}, probe_, false);
  another_build[20] ^= 0x01;
  std::vector<std::uint8_t> earlier_layout(200, 0);
  std::memcpy(earlier_layout.data(), "HVCWASM2", 8);
  const auto name = [&](const ModuleId& m, std::uint64_t fingerprint) {
    return cache_file_path(dir_.path(), m, fingerprint).filename();
  };
  write_file(dir_.path() / name(id, kOtherFingerprint), another_build);
  write_file(dir_.path() / name(id, kOtherFingerprint + 1), earlier_layout);
  write_file(dir_.path() / "victim", {'v'});
  fs::create_symlink(dir_.path() / "victim", dir_.path() / name(id, kOtherFingerprint + 2));
  write_file(dir_.path() / name(other_id, kOtherFingerprint), earlier_layout);  // another module's: stays

  // No process can have the id 4194305 (above the largest the kernel hands out).
  const auto day_old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  const std::string self = std::to_string(::getpid());
  const std::vector<std::pair<std::string, bool>> leftovers = {  // name, old
      {"tmp4194305-1", true},      {"tmp4194305-2", false},   {"tmp" + self + "-99999", true},
      {"key-4194305-0.tmp", true}, {"unused.lock", true},     {"held.lock", true},
      {"recent.lock", false},      {"notes", true},
  };
  for (const auto& [file, old] : leftovers) {
    write_file(dir_.path() / file, {});
    if (old) fs::last_write_time(dir_.path() / file, day_old);
  }
  std::optional<hv::core::FileLock> held = hv::core::FileLock::try_lock(
      hv::core::UniqueFd(::open((dir_.path() / "held.lock").c_str(), O_RDONLY | O_CLOEXEC)), "held.lock");
  ASSERT_TRUE(held.has_value());

  const fs::path stored = load(probe_, config()).filename();
  held.reset();
  std::vector<fs::path> expected = {stored,
                                    other_limits,
                                    name(other_id, kOtherFingerprint),
                                    "held.lock",
                                    "notes",
                                    "recent.lock",
                                    "tmp4194305-2",
                                    "tmp" + self + "-99999",
                                    "victim"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir_.path()), expected);
  EXPECT_EQ(read_file(dir_.path() / "victim"), std::vector<std::uint8_t>{'v'});
}

// Sets a file's access and modification times to the given numbers of days ago.
void set_days_ago(const fs::path& p, int accessed, int modified) {
  const std::time_t now = std::time(nullptr);
  const struct timespec times[2] = {{now - accessed * 86400L, 0}, {now - modified * 86400L, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A store also removes the cache files nobody has used for 30 days (the modules of an agent
// version no longer run), whichever module or limits they are for; a file's last use is its
// last read or write, and a load that takes a file from the cache counts as a read.
TEST_F(CacheTest, StoringAFileRemovesFilesUnusedFor30Days) {
  const fs::path probe_file = load(probe_, config()).filename();
  struct Case {
    std::uint8_t module;
    int accessed, modified;  // days ago
    bool kept;
  };
  const Case cases[] = {{1, 31, 40, false}, {2, 29, 40, true}, {3, 40, 29, true}, {4, 40, 40, false}};
  for (const Case& c : cases) {
    const fs::path file = dir_.path() / cache_file_path(dir_.path(), module_id_of(tiny_module(c.module)), 7).filename();
    write_file(file, std::vector<std::uint8_t>(100, c.module));
    set_days_ago(file, c.accessed, c.modified);
  }
  // Unused for long, but taken by a load now.
  set_days_ago(dir_.path() / probe_file, 40, 40);
  WasmHost host(config());
  host.load_module(probe_);
  ASSERT_EQ(host.loaded_from(module_id_of(probe_)), LoadedFrom::CachedModule);

  const fs::path stored = load(tiny_module(9), config()).filename();
  std::vector<fs::path> expected = {probe_file, stored};
  for (const Case& c : cases) {
    if (c.kept) expected.push_back(cache_file_path(dir_.path(), module_id_of(tiny_module(c.module)), 7).filename());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir_.path()), expected);
}

// A store keeps the cache files under their size cap in all, removing the least recently
// used others first; the file just stored stays, even alone over the cap.
TEST_F(CacheTest, StoringAFileKeepsTheCacheUnderItsSizeCap) {
  const auto file_of = [&](std::uint8_t module) {
    return cache_file_path(dir_.path(), module_id_of(tiny_module(module)), 7).filename();
  };
  const std::vector<std::uint8_t> stored_bytes = tiny_module(9);
  const fs::path first = load(stored_bytes, config());
  const std::uintmax_t stored_size = fs::file_size(first);
  fs::remove(first);
  struct Case {
    std::uint64_t cap;
    std::vector<std::uint8_t> kept;
  };
  const Case cases[] = {
      {stored_size + 4000, {1, 2, 3, 4}},
      {stored_size + 2500, {3, 4}},
      {stored_size + 999, {}},
      {1, {}},
  };
  for (const Case& c : cases) {
    for (std::uint8_t module = 1; module <= 4; ++module) {  // used 5, 4, 3 and 2 days ago
      write_file(dir_.path() / file_of(module), std::vector<std::uint8_t>(1000, module));
      set_days_ago(dir_.path() / file_of(module), 6 - module, 10);
    }
    WasmHostConfig limited = config();
    limited.max_cache_bytes = c.cap;
    const fs::path stored = load(stored_bytes, limited).filename();
    std::vector<fs::path> expected = {stored};
    for (const std::uint8_t module : c.kept) expected.push_back(file_of(module));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir_.path()), expected) << "cap " << c.cap;
    fs::remove(dir_.path() / stored);
  }
}

TEST_F(CacheTest, DamagedOrForeignFilesAreRecompiledAndReplaced) {
  fs::path path = load(probe_, config());
  const auto good = read_file(path);
  fs::path other_path = load(tiny_module(3), config());

  std::vector<std::vector<std::uint8_t>> bad;
  bad.push_back({});                                                      // empty
  bad.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + 200));  // truncated
  bad.push_back(std::vector<std::uint8_t>(good.size(), 0x5a));            // garbage
  auto flipped = good;
  flipped[flipped.size() - 10] ^= 0x01;  // a changed byte of the module
  bad.push_back(flipped);
  bad.push_back(read_file(other_path));  // another module's file under this name
  for (size_t i = 0; i < bad.size(); ++i) {
    write_file(path, bad[i]);
    EXPECT_EQ(run(probe_, "echo ok"), "ok") << "case " << i;
    EXPECT_EQ(read_file(path), good) << "case " << i;
  }
  // No temporary files are left behind.
  EXPECT_EQ(entries(dir_.path()).size(), 2u);
}

// Whatever file stands in the cache, the limits hold: a file not made with the directory's
// key is not used, nor is a module in it that does not keep the memory or fuel limits.
TEST_F(CacheTest, ForgedOrUnrewrittenFilesAreNotRun) {
  WasmHostConfig limited = config();
  limited.max_memory_bytes = 16 * 1024 * 1024;  // 256 pages
  const fs::path path = load(probe_, limited);
  const auto good = read_file(path);
  const CacheKey key = [&] {
    CacheKey k{};
    const auto bytes = read_file(dir_.path() / "key");
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
  }();
  WasmHost host(limited);
  const std::uint64_t fingerprint = host.fingerprint();
  const ModuleId id = module_id_of(probe_);

  // The probe as it was never rewritten: no memory maximum at all.
  PreparedModule unrewritten;
  unrewritten.bytes = probe_;
  unrewritten.info = decode_cache_file(good, key, fingerprint, id)->info;
  // Another module's file under this name, its code made without the key.
  std::vector<std::uint8_t> forged = encode_cache_file(CacheKey{}, fingerprint, id, unrewritten);

  for (const auto& file : {encode_cache_file(key, fingerprint, id, unrewritten), forged}) {
    write_file(path, file);
    WasmHost fresh(limited);
    EXPECT_EQ(run_text(fresh, probe_, "grow 256"), "-1");
    EXPECT_EQ(read_file(path), good);
  }

  // With fuel, a module without the fuel counting is not run either.
  WasmHostConfig fueled = config();
  fueled.fuel = 100'000;
  const fs::path fuel_path = load(probe_, fueled);
  WasmHost fuel_host(fueled);
  const CacheEntry uncounted = *decode_cache_file(read_file(path), key, fingerprint, id);
  write_file(fuel_path, encode_cache_file(key, fuel_host.fingerprint(), id, uncounted.info, uncounted.payload(), false));
  WasmHost fresh(fueled);
  EXPECT_EQ(error_of([&] { run_text(fresh, probe_, "spin 1000000"); }).kind(), WasmError::Kind::OutOfFuel);
}

// A cache file that cannot be written (a link planted at its name, a folder there, a full
// disk) never fails the load: the module runs compiled in memory, nothing the cache's name
// leads to is touched, and the first failure is noted for the command to show once.
TEST_F(CacheTest, ACacheFileThatCannotBeWrittenLeavesTheRunUncached) {
  const fs::path victim = dir_.path() / "victim";
  write_file(victim, {'k', 'e', 'e', 'p'});
  take_cache_note();
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    WasmHost host(config());
    const fs::path path = host.cache_path(module_id_of(probe_));
    fs::remove_all(path);
    if (link) {
      fs::create_symlink(victim, path);
    } else {
      fs::create_directories(path / "inside");
    }
    EXPECT_EQ(run_text(host, probe_, "echo ok"), "ok");
    EXPECT_EQ(host.loaded_from(module_id_of(probe_)), LoadedFrom::Compiled);
    const std::optional<std::string> note = take_cache_note();
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->rfind("note: the module cache " + dir_.path().string() + " cannot be written (" + path.string() + ": ", 0), 0u)
        << *note;
    EXPECT_TRUE(note->ends_with("); running without it")) << *note;
    EXPECT_EQ(read_file(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(fs::is_symlink(path), link);
    for (const auto& e : fs::directory_iterator(dir_.path()))
      EXPECT_FALSE(hv::core::is_write_temporary(e.path().filename().native())) << e.path();
  }
  // Taken, the note is gone: the command shows one line.
  EXPECT_FALSE(take_cache_note().has_value());
}

// The engine's optimised code, made by the background fill (called here in-process), is what
// later loads take; anything wrong with it sends the load back to compiling the module.
class FillTest : public CacheTest {
 protected:
  // Loads `bytes` in a new host; where the module came from and the probe's answer to `request`.
  std::pair<LoadedFrom, std::string> load_and_run(const std::vector<std::uint8_t>& bytes, const WasmHostConfig& c,
                                                  const std::string& request) {
    WasmHost host(c);
    const ModuleId id = host.load_module(bytes);
    return {*host.loaded_from(id), run_text(host, bytes, request)};
  }
  bool holds_encoding(const fs::path& path, const WasmHostConfig& c) {
    WasmHost host(c);
    auto entry = decode_cache_file(read_file(path), key(), host.fingerprint(), module_id_of(probe_));
    return entry && entry->encoding;
  }
  CacheKey key() {
    CacheKey k{};
    const auto bytes = read_file(dir_.path() / "key");
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
  }
};

TEST_F(FillTest, LaterLoadsTakeTheOptimizedCodeAndKeepTheLimits) {
  WasmHostConfig limited = config();
  limited.max_memory_bytes = 16 * 1024 * 1024;  // 256 pages
  const ModuleId id = module_id_of(probe_);
  // Nothing to fill before a load has left the module in the cache.
  EXPECT_EQ(fill_cache_with_optimized_code(limited, id), FillOutcome::Failed);
  EXPECT_EQ(entries(dir_.path()), std::vector<fs::path>{});
  WasmHostConfig nowhere = limited;
  nowhere.cache_dir = dir_.path() / "nowhere";
  EXPECT_EQ(fill_cache_with_optimized_code(nowhere, id), FillOutcome::Failed);
  EXPECT_FALSE(fs::exists(*nowhere.cache_dir));

  EXPECT_EQ(load_and_run(probe_, limited, "echo hi"), std::make_pair(LoadedFrom::Compiled, std::string("hi")));
  EXPECT_EQ(load_and_run(probe_, limited, "echo hi").first, LoadedFrom::CachedModule);
  const fs::path path = load(probe_, limited);
  EXPECT_EQ(fill_cache_with_optimized_code(limited, id), FillOutcome::Filled);
  EXPECT_TRUE(holds_encoding(path, limited));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(fill_cache_with_optimized_code(limited, id), FillOutcome::AlreadyFilled);

  EXPECT_EQ(load_and_run(probe_, limited, "echo hi"), std::make_pair(LoadedFrom::CachedEncoding, std::string("hi")));
  EXPECT_EQ(load_and_run(probe_, limited, "grow 256").second, "-1");  // the memory limit holds
  EXPECT_NE(load_and_run(probe_, limited, "grow 100").second, "-1");

  // With fuel, the optimised code counts it too.
  WasmHostConfig fueled = config();
  fueled.fuel = 100'000;
  load(probe_, fueled);
  EXPECT_EQ(fill_cache_with_optimized_code(fueled, id), FillOutcome::Filled);
  WasmHost host(fueled);
  EXPECT_EQ(error_of([&] { run_text(host, probe_, "spin 1000000"); }).kind(), WasmError::Kind::OutOfFuel);
  EXPECT_EQ(host.loaded_from(id), LoadedFrom::CachedEncoding);
}

// A function the optimising tier cannot afford (here 30,000 calls of fill helpers in one
// line: seconds and hundreds of MB of its memory) keeps its module from that tier: the fill
// refuses it and leaves the cache file as it was, which later loads take. A line of 2,000
// is optimised.
TEST_F(FillTest, ModulesTheOptimisingTierCannotAffordAreNeverOptimised) {
  struct Case {
    std::uint32_t fills;
    FillOutcome outcome;
    LoadedFrom later;
  };
  for (const Case c : {Case{2'000, FillOutcome::Filled, LoadedFrom::CachedEncoding},
                       Case{30'000, FillOutcome::Failed, LoadedFrom::CachedModule}}) {
    const std::vector<std::uint8_t> module = fill_line_module(c.fills, 256 * 1024);
    const fs::path path = load(module, config());
    const std::vector<std::uint8_t> before = read_file(path);
    EXPECT_EQ(fill_cache_with_optimized_code(config(), module_id_of(module)), c.outcome) << c.fills;
    if (c.outcome == FillOutcome::Failed) EXPECT_EQ(read_file(path), before) << c.fills;
    WasmHost host(config());
    EXPECT_EQ(host.loaded_from(host.load_module(module)), c.later) << c.fills;
  }
}

TEST_F(FillTest, OneFillerPerModuleAtATime) {
  const fs::path path = load(probe_, config());
  fs::path lock_path = path;
  lock_path.replace_extension(".lock");
  std::optional<hv::core::FileLock> held = hv::core::FileLock::try_lock(
      hv::core::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), lock_path);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(fill_cache_with_optimized_code(config(), module_id_of(probe_)), FillOutcome::Busy);
  EXPECT_FALSE(holds_encoding(path, config()));
  held.reset();
  EXPECT_EQ(fill_cache_with_optimized_code(config(), module_id_of(probe_)), FillOutcome::Filled);
}

TEST_F(FillTest, DamagedOrForeignOptimizedCodeFallsBackToCompiling) {
  const fs::path path = load(probe_, config());
  const auto prepared = read_file(path);
  const ModuleId id = module_id_of(probe_);
  ASSERT_EQ(fill_cache_with_optimized_code(config(), id), FillOutcome::Filled);
  const auto filled = read_file(path);
  const std::uint64_t fingerprint = WasmHost(config()).fingerprint();
  const CacheEntry entry = *decode_cache_file(filled, key(), fingerprint, id);

  auto flipped = filled;
  flipped[flipped.size() / 2] ^= 0x01;
  // Made with the key, but nothing the engine saved: the engine refuses it.
  const std::vector<std::uint8_t> garbage(entry.payload().size(), 0x5a);
  // The other module's optimised code under this module's name.
  const fs::path other_path = load(tiny_module(4), config());
  ASSERT_EQ(fill_cache_with_optimized_code(config(), module_id_of(tiny_module(4))), FillOutcome::Filled);
  // Optimised code made under other limits.
  WasmHostConfig other_limits = config();
  other_limits.max_memory_bytes = 32 * 1024 * 1024;
  const fs::path other_limits_path = load(probe_, other_limits);
  ASSERT_EQ(fill_cache_with_optimized_code(other_limits, id), FillOutcome::Filled);

  const std::vector<std::vector<std::uint8_t>> bad = {
      flipped,
      encode_cache_file(key(), fingerprint, id, entry.info, garbage, true),
      encode_cache_file(CacheKey{}, fingerprint, id, entry.info, entry.payload(), true),
      read_file(other_path),
      read_file(other_limits_path),
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    write_file(path, bad[i]);
    EXPECT_EQ(load_and_run(probe_, config(), "echo ok"), std::make_pair(LoadedFrom::Compiled, std::string("ok")))
        << "case " << i;
    EXPECT_EQ(read_file(path), prepared) << "case " << i;
  }
}

// Saved optimised code still checks the run's deadline: a module that never ends is stopped.
TEST_F(FillTest, TheTimeLimitStopsEndlessLoopsInOptimizedCode) {
  WasmHostConfig c = config();
  c.time_limit = Duration::from_millis(50);
  const auto loop = module_bytes("loop");
  load(loop, c);
  ASSERT_EQ(fill_cache_with_optimized_code(c, module_id_of(loop)), FillOutcome::Filled);
  WasmHost host(c);
  host.load_module(loop);
  ASSERT_EQ(host.loaded_from(module_id_of(loop)), LoadedFrom::CachedEncoding);
  EXPECT_EQ(error_of([&] { run_text(host, loop, ""); }).kind(), WasmError::Kind::Timeout);
}

TEST(FillRequestTest, OnlyTheFullHandshakeIsAFillRequest) {
  TempDir dir;
  const std::string hex = module_id_of(tiny_module(5)).to_string();
  const std::string cache = dir.path().string();
  std::vector<std::vector<std::string>> lines = {
      {"halvornctl", "--help"},
      {"halvornctl", "--hv-wasm-fill-compiled-cache", cache, hex, "1024"},          // one short
      {"halvornctl", "--hv-wasm-fill-compiled-cache", cache, hex, "1024", "none"},  // no environment
  };
  for (auto& line : lines) {
    std::vector<char*> argv;
    for (auto& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(handle_fill_request(static_cast<int>(line.size()), argv.data()), std::nullopt) << line[1];
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace hv::wasm::test

namespace hv::wasm::test {
namespace {

// Whether `resource` is limited to at most `most`.
bool limited(int resource, rlim_t most) {
  rlimit limit{};
  return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur <= most && limit.rlim_max <= most;
}

// A fill request in a process whose SIGALRM was ignored and blocked (both survive exec):
// 0 when the alarm is set and will end the process, and the fill's memory and processor time
// are bounded, with no core file.
int fill_request_arms_the_alarm() {
  ::signal(SIGALRM, SIG_IGN);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ::sigprocmask(SIG_BLOCK, &alarm_only, nullptr);
  const std::string hex = module_id_of(tiny_module(6)).to_string();
  ::setenv("HALVORNCTL_WASM_FILL", hex.c_str(), 1);
  // The memory argument is no number: the request ends before the engine starts.
  std::vector<std::string> line = {"halvornctl", "--hv-wasm-fill-compiled-cache", "/nonexistent", hex, "x", "none"};
  std::vector<char*> argv;
  for (auto& a : line) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::optional<int> status = handle_fill_request(static_cast<int>(line.size()), argv.data());
  struct sigaction now {};
  ::sigaction(SIGALRM, nullptr, &now);
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  const bool armed = ::alarm(0) > 0;
  const bool bounded = limited(RLIMIT_DATA, rlim_t{4} << 30) && limited(RLIMIT_CPU, 300) && limited(RLIMIT_CORE, 0);
  return status == 2 && now.sa_handler == SIG_DFL && sigismember(&blocked, SIGALRM) == 0 && armed && bounded ? 0 : 1;
}

// In a process of its own: a fill request also lowers the priority and the limits for good.
TEST(FillRequestDeathTest, TheAlarmEndsTheFillEvenWhereItWasIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(fill_request_arms_the_alarm()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hv::wasm::test
