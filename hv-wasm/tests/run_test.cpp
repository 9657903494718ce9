// Running modules: the outcome of every way a run can end, and the deterministic environment.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.hpp"

namespace hv::wasm::test {
namespace {

class RunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new WasmHost(small_config());
    probe_ = new std::vector<std::uint8_t>(module_bytes("probe"));
  }
  static void TearDownTestSuite() {
    delete host_;
    delete probe_;
  }
  std::string probe(const std::string& request, Instant at = {1'700'000'000, 0}) {
    return run_text(*host_, *probe_, request, at);
  }
  WasmError probe_error(const std::string& request) {
    return error_of([&] { probe(request); });
  }

  static WasmHost* host_;
  static std::vector<std::uint8_t>* probe_;
};

WasmHost* RunTest::host_ = nullptr;
std::vector<std::uint8_t>* RunTest::probe_ = nullptr;

TEST_F(RunTest, StandardInputReachesTheModuleAndItsOutputComesBack) {
  EXPECT_EQ(probe("echo {\"a\":[1,2]}\n"), "{\"a\":[1,2]}\n");
  // Every run starts afresh: the same request gives the same answer.
  EXPECT_EQ(probe("count"), "5");
  EXPECT_EQ(probe("count"), "5");
}

TEST_F(RunTest, BytesHandedOverAreFreedOnceLoadedAndKeptWhenTheLoadFails) {
  WasmHost host(small_config());
  std::vector<std::uint8_t> bytes = *probe_;
  EXPECT_EQ(as_text(host.run_raw(ModuleRef::taking(bytes), as_bytes("echo hi"), {})), "hi");
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(host.is_loaded(module_id_of(*probe_)));
  std::vector<std::uint8_t> invalid = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(error_of([&] { host.run_raw(ModuleRef::taking(invalid), as_bytes(""), {}); }).kind(),
            WasmError::Kind::Compile);
  EXPECT_EQ(invalid.size(), 9u);
}

TEST_F(RunTest, TheArgumentListIsModuleAndThereIsNoEnvironmentNorFileSystem) {
  WasmHost host(small_config());
  EXPECT_EQ(run_text(host, module_bytes("args"), ""), "module\n");
  EXPECT_EQ(probe("args"), "nohome 0 noopen");
}

TEST_F(RunTest, RequestSizeLimitIsInclusiveAndCheckedBeforeLoading) {
  WasmHostConfig config = small_config();
  config.max_request_bytes = 4096;
  WasmHost host(config);
  std::string request = "count" + std::string(4096 - 5, ' ');
  EXPECT_EQ(run_text(host, *probe_, request), "4096");

  auto args = module_bytes("args");
  WasmError e = error_of([&] { run_text(host, args, request + " "); });
  EXPECT_EQ(e.kind(), WasmError::Kind::InvalidRequest);
  EXPECT_EQ(e.full(), "invalid request: request larger than 4096 bytes");
  EXPECT_FALSE(host.is_loaded(module_id_of(args)));
}

TEST_F(RunTest, ExitStatusDecidesBetweenSuccessAndExit) {
  // Status 0 through the exit function is success; the output is read as usual.
  EXPECT_EQ(probe("exit 0 fine"), "{\"ignored\":true}");

  WasmError e = probe_error("exit 3 something broke");
  EXPECT_EQ(e.kind(), WasmError::Kind::Exit);
  EXPECT_EQ(e.code(), 3);
  EXPECT_EQ(e.stderr_text(), "something broke\n");
  EXPECT_EQ(e.full(), "the module exited with code 3: something broke\n");
  EXPECT_EQ(e.debug(), "Exit { code: 3, stderr: \"something broke\\n\" }");
}

TEST_F(RunTest, OutputPipesRefuseWritesBeyondTheirCapacity) {
  // Standard error holds exactly 64 KiB.
  EXPECT_EQ(probe("stderr 65536 0"), "ok");
  WasmError e = probe_error("stderr 65536 1");
  EXPECT_EQ(e.kind(), WasmError::Kind::Trap);
  EXPECT_EQ(e.stderr_text(), std::string(65536, 'e'));

  // Standard output holds max_output_bytes; more traps even if the module would exit 0.
  EXPECT_EQ(probe("stdout 1048576 0").size(), 1048576u);
  e = probe_error("stdout 1048577 0");
  EXPECT_EQ(e.kind(), WasmError::Kind::Trap);
  EXPECT_NE(e.text().find("standard output"), std::string::npos) << e.text();
}

TEST_F(RunTest, TrapsCarryTheEngineTextAndStandardError) {
  WasmHost host(small_config());
  WasmError e = error_of([&] { run_text(host, module_bytes("unreachable"), ""); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Trap);
  EXPECT_NE(e.text().find("unreachable"), std::string::npos) << e.text();
  EXPECT_EQ(e.stderr_text(), "about to trap\n");
  EXPECT_EQ(e.full(), "the module trapped: " + e.text() + "; stderr: about to trap\n");

  e = error_of([&] { run_text(host, module_bytes("recurse"), ""); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << e.full();

  // An exception thrown with the module's own tag and never caught: said so, not shown as
  // the engine's object text.
  const std::vector<std::uint8_t> throws = {
      0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,                    // magic, version
      0x01, 0x04, 0x01, 0x60, 0x00, 0x00,                                // type: () -> ()
      0x03, 0x02, 0x01, 0x00,                                            // function 0: type 0
      0x0d, 0x03, 0x01, 0x00, 0x00,                                      // tag 0: type 0
      0x07, 0x0a, 0x01, 0x06, '_', 's', 't', 'a', 'r', 't', 0x00, 0x00,  // export "_start"
      0x0a, 0x06, 0x01, 0x04, 0x00, 0x08, 0x00, 0x0b};                   // code: throw 0
  e = error_of([&] { run_text(host, throws, ""); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << e.full();
  EXPECT_EQ(e.text(), "the module threw an uncaught exception");
}

TEST_F(RunTest, MissingOrMistypedStartTraps) {
  WasmHost host(small_config());
  for (const char* name : {"no_start", "bad_start"}) {
    WasmError e = error_of([&] { run_text(host, module_bytes(name), ""); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << name;
    EXPECT_NE(e.text().find("_start"), std::string::npos) << e.text();
    EXPECT_EQ(e.stderr_text(), "");
  }
}

TEST_F(RunTest, StoreLimitsRefuseInstantiation) {
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 8 * 65536;
  WasmHost host(config);
  WasmError e = error_of([&] { run_text(host, module_bytes("big_memory"), ""); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << e.full();
  e = error_of([&] { run_text(host, module_bytes("tables"), ""); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << e.full();
}

TEST_F(RunTest, MemoryGrowthBeyondTheLimitFailsInsideTheModule) {
  WasmHostConfig config = small_config();
  config.max_memory_bytes = 16 * 1024 * 1024;  // 256 pages
  WasmHost host(config);
  auto probe = module_bytes("probe");
  // The probe starts with a few pages; growing to the limit works once, beyond it never.
  std::string grown = run_text(host, probe, "grow 64");
  EXPECT_NE(grown, "-1");
  EXPECT_EQ(run_text(host, probe, "grow 256"), "-1");
  // A maximum the module declares above the limit is lowered to it, with fuel or without.
  EXPECT_EQ(run_text(host, module_bytes("declared_max"), ""), "");
  config.fuel = 1'000'000;
  WasmHost fueled(config);
  EXPECT_EQ(run_text(fueled, module_bytes("declared_max"), ""), "");
  config.max_memory_bytes = 32 * 1024 * 1024;  // 512 pages: the growth is allowed
  WasmHost roomy(config);
  EXPECT_EQ(error_of([&] { run_text(roomy, module_bytes("declared_max"), ""); }).kind(), WasmError::Kind::Trap);
}

TEST_F(RunTest, WallClockStandsAtTheDefaultTime) {
  EXPECT_EQ(probe("clock", {1'700'000'000, 250'000'000}), "1700000000 250000000 same");
  // Before 1970 the clock stands at the Unix epoch.
  EXPECT_EQ(probe("clock", {-5, 0}), "0 0 same");
  EXPECT_EQ(probe("clock", {0, -1}), "0 0 same");
  // Nanoseconds of a second or more carry into the seconds.
  EXPECT_EQ(probe("clock", {10, 1'500'000'000}), "11 500000000 same");
}

TEST_F(RunTest, RandomBytesCycleThroughZeroToThirtyOne) {
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", i % 32);
    expected += buf;
  }
  EXPECT_EQ(probe("random 40"), expected);
  EXPECT_EQ(probe("random 40"), expected);  // the same in every run
}

// An endless loop ends with the time limit, shown in its short form; a limit below one tick
// of 10 ms still gives the loop one tick.
TEST_F(RunTest, EndlessLoopEndsWithTheTimeLimit) {
  const auto loop = module_bytes("loop");
  for (const auto& [limit, text] : {std::pair(Duration::from_millis(100), "the module ran longer than 100ms"),
                                    std::pair(Duration::from_millis(5), "the module ran longer than 5ms")}) {
    WasmHostConfig config = small_config();
    config.time_limit = limit;
    WasmHost host(config);
    WasmError e = error_of([&] { run_text(host, loop, ""); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Timeout) << e.full();
    EXPECT_EQ(e.full(), text);
  }
}

// A module asleep is woken at the deadline: had the sleep not been cut short, the run would
// last a day. A sleep within the limit ends as asked.
TEST_F(RunTest, SleepingModuleIsInterruptedAtTheDeadline) {
  WasmHostConfig config = small_config();
  config.time_limit = Duration::from_millis(50);
  WasmHost host(config);
  EXPECT_EQ(error_of([&] { run_text(host, *probe_, "sleep 86400000"); }).kind(), WasmError::Kind::Timeout);
  EXPECT_EQ(run_text(*host_, *probe_, "sleep 1"), "slept");
}

// The time limit holds inside a host call too: one call whose work grows with the module's
// request (a write of 32 million iovecs, seconds of work here, far longer than the limit's
// one tick on any machine) stops at the deadline. Run to its end, the call would make the
// module trap instead (see the module).
TEST_F(RunTest, LongHostCallIsInterruptedAtTheDeadline) {
  WasmError e = error_within_one_tick(module_bytes("long_call"), "", 256 * 1024 * 1024);
  EXPECT_EQ(e.kind(), WasmError::Kind::Timeout) << e.full();
}

// One bulk instruction may take seconds, and the engine looks for the time limit only at
// function entries and loop heads. Straight lines of them, with no loop nor call among them,
// still end with the time limit, with fuel or without. Each line is hundreds of GiB of
// memory or billions of table elements, more than any machine does in minutes, so no stall
// lets one end inside the limit; the limit is far above the few milliseconds a run takes to
// reach the line, so that the line has begun when it comes.
TEST_F(RunTest, StraightLinesOfBulkInstructionsStopAtTheTimeLimit) {
  const auto flood = module_bytes("bulk_flood");
  for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(INT64_MAX)}) {
    WasmHostConfig config = small_config();
    config.fuel = fuel;
    config.time_limit = Duration::from_millis(200);
    WasmHost host(config);
    host.load_module(flood);  // loading is outside the limit
    for (const char* kind : {"m", "c", "t"}) {
      WasmError e = error_of([&] { run_text(host, flood, kind); });
      EXPECT_EQ(e.kind(), WasmError::Kind::Timeout) << kind << (fuel ? " with fuel: " : ": ") << e.full();
    }
  }
}

// Bulk instructions longer than a slice are done slice by slice, shorter ones at once; either
// way memory and tables end up as the instructions say, overlapping copies in both directions
// included. The module's steps, done here on plain arrays, must give the same bytes.
TEST_F(RunTest, BulkInstructionsInSlicesDoExactlyTheirWork) {
  std::string data;
  for (int i = 0; i < HV_WASM_SLICES_SEED_REPEATS; ++i) data += HV_WASM_SLICES_SEED;
  std::vector<std::uint8_t> memory(3 * 1024 * 1024);
  for (std::uint32_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
  std::memset(&memory[1000], 171, 600000);
  std::memmove(&memory[5], &memory[300000], 700001);
  std::memmove(&memory[1200000], &memory[1000003], 900007);
  std::memcpy(&memory[2200000], &data[3], data.size() - 3);
  std::memset(&memory[2900000], 7, 1000);
  std::memmove(&memory[10], &memory[20], 100);
  std::memcpy(&memory[3000000], &data[0], 16);
  // The table's entries: 0 empty, else the number the function returns ($a 1, $b 2, $c 3).
  const int kElems[] = {1, 2, 3, 1, 3, 2, 2};
  std::vector<std::uint32_t> table(20000, 0);
  std::fill_n(&table[100], 9000, 2);
  for (std::size_t k = 0; k < 10002; ++k) table[50 + k] = kElems[(1 + k) % 7];
  std::copy_backward(&table[60], &table[60 + 8000], &table[3000 + 8000]);
  std::copy(&table[5000], &table[5000 + 9000], &table[70]);
  std::uint32_t hash = 0;
  for (const std::uint32_t entry : table) hash = hash * 31 + entry;
  for (int i = 0; i < 4; ++i) memory[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hash >> (8 * i));

  const auto slices = module_bytes("bulk_slices");
  for (const std::optional<std::uint64_t> fuel : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(INT64_MAX)}) {
    WasmHost host(dump_config(memory.size(), fuel));
    const std::string out = run_text(host, slices, "");
    expect_memory(memory, out, fuel ? "with fuel" : "without fuel");
  }
}

// Done in slices, a bulk instruction still traps exactly when it would not fit, ends past
// 2^32 included, and runs when it fits to the last byte or element.
TEST_F(RunTest, BulkInstructionsInSlicesTrapExactlyWhenTheyDoNotFit) {
  const auto bounds = module_bytes("bulk_bounds");
  WasmHost host(small_config());
  struct Case {
    const char* which;
    bool fits;
  };
  const Case cases[] = {{"a", false}, {"b", true},  {"c", false}, {"d", false}, {"e", false},
                        {"f", false}, {"g", false}, {"h", true},  {"i", false}, {"j", false}};
  for (const Case& c : cases) {
    if (c.fits) {
      EXPECT_EQ(run_text(host, bounds, c.which), "") << c.which;
      continue;
    }
    WasmError e = error_of([&] { run_text(host, bounds, c.which); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Trap) << c.which;
    EXPECT_NE(e.text().find("out of bounds"), std::string::npos) << c.which << ": " << e.text();
  }
}

TEST_F(RunTest, FuelStopsEndlessLoopsOnlyWhenSet) {
  WasmHostConfig config = small_config();
  config.fuel = 100'000;
  config.time_limit = Duration::from_seconds(10);
  WasmHost host(config);
  auto loop = module_bytes("loop");
  WasmError e = error_of([&] { run_text(host, loop, ""); });
  EXPECT_EQ(e.kind(), WasmError::Kind::OutOfFuel);
  EXPECT_EQ(e.full(), "the module ran out of fuel");
  // Enough fuel for a short program; the same program runs out with a long loop.
  EXPECT_EQ(run_text(host, *probe_, "spin 10"), "315");
  EXPECT_EQ(error_of([&] { run_text(host, *probe_, "spin 1000000"); }).kind(),
            WasmError::Kind::OutOfFuel);
  // Every run starts with the full amount again.
  EXPECT_EQ(run_text(host, *probe_, "spin 10"), "315");
}

// Every instruction costs one unit of fuel, charged in advance at function entries and loop
// heads, and bulk instructions cost more in proportion to their length, before they run: a
// run needing exactly its fuel ends well, one unit less runs out (see each module's count).
TEST_F(RunTest, FuelIsChargedExactly) {
  struct Case {
    const char* module;
    std::uint64_t fuel;
    bool runs_out;
  };
  const Case cases[] = {
      {"fuel_count", 167, false}, {"fuel_count", 166, true}, {"fuel_count", 1, true},
      {"fuel_bulk", 1166, false}, {"fuel_bulk", 1165, true}, {"fuel_bulk", 200, true},
  };
  for (const Case& c : cases) {
    WasmHostConfig config = small_config();
    config.fuel = c.fuel;
    WasmHost host(config);
    const auto bytes = module_bytes(c.module);
    if (c.runs_out) {
      EXPECT_EQ(error_of([&] { run_text(host, bytes, ""); }).kind(), WasmError::Kind::OutOfFuel) << c.module << " " << c.fuel;
    } else {
      EXPECT_EQ(run_text(host, bytes, ""), "") << c.module << " " << c.fuel;
    }
  }
}

TEST_F(RunTest, ModuleImportingUnknownFunctionsFailsToLoad) {
  WasmHost host(small_config());
  for (const char* name : {"env_import", "bad_import_type"}) {
    auto bytes = module_bytes(name);
    WasmError e = error_of([&] { host.load_module(bytes); });
    EXPECT_EQ(e.kind(), WasmError::Kind::Instantiate) << name;
    EXPECT_EQ(e.full().rfind("instantiating the module: ", 0), 0u) << e.full();
    EXPECT_FALSE(host.is_loaded(module_id_of(bytes)));
  }
}

TEST_F(RunTest, InvalidBytesFailToCompile) {
  WasmHostConfig fueled = small_config();
  fueled.fuel = 1000;
  WasmHost host(small_config());
  WasmHost fuel_host(fueled);
  // A valid tiny module whose body is `code` (locals included).
  auto with_body = [](std::vector<std::uint8_t> code) {
    std::vector<std::uint8_t> m = tiny_module(0);
    m.resize(m.size() - 10);  // code and custom sections
    m.push_back(0x0a);
    m.push_back(static_cast<std::uint8_t>(code.size() + 2));
    m.push_back(0x01);
    m.push_back(static_cast<std::uint8_t>(code.size()));
    m.insert(m.end(), code.begin(), code.end());
    return m;
  };
  const std::vector<std::vector<std::uint8_t>> cases = {
      {'n', 'o', 't', ' ', 'w', 'a', 's', 'm'},
      {0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00, 0x01, 0x05},  // a section cut short
      with_body({0x00, 0x03, 0x40, 0x0b}),                        // a loop without its end
      with_body({0x00, 0x41, 0x00, 0x1a, 0x0b, 0x01, 0x0b}),      // code after the body's end
      with_body({0x00, 0xd3, 0x0b}),                              // an unknown instruction
  };
  for (const auto& bytes : cases) {
    for (WasmHost* h : {&host, &fuel_host}) {
      WasmError e = error_of([&] { h->load_module(bytes); });
      EXPECT_EQ(e.kind(), WasmError::Kind::Compile) << e.full();
      EXPECT_EQ(e.full().rfind("compiling the module: ", 0), 0u) << e.full();
    }
  }
  // Code the rewriting cannot decode (here an atomic fence, which this engine does not take
  // either) is reported as the engine finds the module as given, at its own offsets, with
  // fuel or without.
  const auto fence = with_body({0x00, 0xfe, 0x03, 0x00, 0x0b});
  for (WasmHost* h : {&host, &fuel_host}) {
    EXPECT_EQ(error_of([&] { h->load_module(fence); }).full(),
              "compiling the module: CompileError: at offset 35: unrecognized opcode: fe 3");
  }
  // So is a section given twice, whose second the rewriting would not have read as the
  // engine does (here the export section, again with a name longer than what follows), and
  // one with a byte after its entries, after which the fuel flag's export would come.
  std::vector<std::uint8_t> twice = tiny_module(0);
  twice.insert(twice.begin() + 30, {0x07, 0x02, 0x01, 0x7f});
  std::vector<std::uint8_t> longer = tiny_module(0);
  longer[19] += 1;
  longer.insert(longer.begin() + 30, 0x00);
  struct Refused {
    const std::vector<std::uint8_t>& bytes;
    const char* text;
  };
  const Refused refused[] = {
      {twice, "compiling the module: CompileError: at offset 30: expected code section"},
      {longer, "compiling the module: CompileError: at offset 30: byte size mismatch in export section"}};
  for (const Refused& r : refused) {
    for (WasmHost* h : {&host, &fuel_host}) EXPECT_EQ(error_of([&] { h->load_module(r.bytes); }).full(), r.text);
  }
  // A module whose sections cannot be read is a compile error before its imports are looked at.
  std::vector<std::uint8_t> bad_import = module_bytes("env_import");
  bad_import.insert(bad_import.end(), {0x01, 0x01, 0x00});  // a type section out of order
  EXPECT_EQ(error_of([&] { host.load_module(bad_import); }).kind(), WasmError::Kind::Compile);
}

TEST_F(RunTest, AnswerCheckReceivesTheOutput) {
  AnswerCheck<std::size_t> check = [](std::span<const std::uint8_t> out) {
    if (out.empty()) throw WasmError::response("empty");
    return out.size();
  };
  EXPECT_EQ(host_->run_module(ModuleRef::from_bytes(*probe_), as_bytes(std::string("echo abc")),
                              Instant{}, check),
            3u);
  WasmError e = error_of([&] {
    host_->run_module(ModuleRef::from_bytes(*probe_), as_bytes(std::string("echo ")), Instant{}, check);
  });
  EXPECT_EQ(e.full(), "invalid module response: empty");
}

TEST_F(RunTest, RunsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      try {
        results[static_cast<size_t>(i)] = probe("echo " + std::to_string(i));
      } catch (const std::exception& e) {
        results[static_cast<size_t>(i)] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], std::to_string(i));
}

}  // namespace
}  // namespace hv::wasm::test
