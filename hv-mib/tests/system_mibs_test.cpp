// The MIB files installed on the system, read together, against the numeric OIDs that
// snmptranslate gives for the same objects. Skipped when either is missing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hv/mib/file.hpp"
#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"

namespace {

namespace fs = std::filesystem;
using hv::mib::MibKind;
using hv::mib::MibObject;
using hv::mib::MibSet;

constexpr const char* kNetSnmpMibs = "/usr/share/snmp/mibs";

// The folder of IETF modules that the net-snmp modules import (shipped with Erlang's SNMP
// application), if installed.
std::optional<fs::path> ietf_mib_folder() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/erlang/lib", ec)) {
    if (entry.path().filename().string().starts_with("snmp-") &&
        fs::exists(entry.path() / "mibs" / "SNMPv2-SMI.mib")) {
      return entry.path() / "mibs";
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "/usr/bin:/bin" : path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// The module files of the folders, as snmptranslate -M loads them (.funcs files are Erlang's
// own instrumentation lists, no modules).
std::vector<hv::mib::MibSource> read_folders(const std::vector<fs::path>& folders) {
  std::vector<hv::mib::MibSource> out;
  for (const auto& folder : folders) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() != ".funcs") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) out.push_back({p.string(), hv::mib::read_mib_file(p)});
  }
  return out;
}

// Standard output of a command line (its arguments are module and object names: letters,
// digits, hyphens and colons only, so no quoting is needed).
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

bool plain_word(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

class SystemMibs : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto ietf = ietf_mib_folder();
    if (!fs::exists(kNetSnmpMibs) || !ietf) {
      GTEST_SKIP() << "the MIB files of libsnmp-base and erlang-snmp are not installed";
    }
    folders_ = {kNetSnmpMibs, *ietf};
    set_ = hv::mib::read_mib_module(read_folders(folders_));
  }

  std::vector<fs::path> folders_;
  MibSet set_;
};

TEST_F(SystemMibs, EveryDefinitionResolvesToTheOidThatSnmptranslateGives) {
  const auto snmptranslate = find_program("snmptranslate");
  if (!snmptranslate) GTEST_SKIP() << "snmptranslate (package snmp) is not installed";
  EXPECT_TRUE(set_.unresolved.empty()) << set_.unresolved.front().name;
  ASSERT_GT(set_.objects.size(), 900u);

  std::string base = snmptranslate->string() + " -M " + folders_[0].string() + ":" +
                     folders_[1].string() + " -m ALL -On";
  // In batches, each printing one OID per object (snmptranslate stops at an unknown one).
  constexpr std::size_t kBatch = 200;
  for (std::size_t first = 0; first < set_.objects.size(); first += kBatch) {
    const std::size_t last = std::min(first + kBatch, set_.objects.size());
    std::string command = base;
    for (std::size_t i = first; i < last; ++i) {
      const MibObject& o = set_.objects[i];
      ASSERT_TRUE(plain_word(o.module) && plain_word(o.name)) << o.module << "::" << o.name;
      command += " " + std::string(o.module) + "::" + std::string(o.name);
    }
    int status = -1;
    const std::string out = run(command, status);
    std::vector<std::string> oids;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      if (end > start) oids.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(status, 0);
    ASSERT_EQ(oids.size(), last - first) << command;
    for (std::size_t i = first; i < last; ++i) {
      const MibObject& o = set_.objects[i];
      EXPECT_EQ("." + std::string(o.oid), oids[i - first]) << o.module << "::" << o.name;
    }
  }
}

// Every (name, OID) pair of snmptranslate's tree is an object read here, and every object
// read is in that tree, except the SMIv1 traps numbered without braces (ENTERPRISE.0.N and a
// "name#" node above them), which the reader leaves out by design.
TEST_F(SystemMibs, EveryNodeOfTheTreeIsRead) {
  const auto snmptranslate = find_program("snmptranslate");
  if (!snmptranslate) GTEST_SKIP() << "snmptranslate (package snmp) is not installed";
  int status = -1;
  const std::string out = run(snmptranslate->string() + " -M " + folders_[0].string() + ":" +
                                  folders_[1].string() + " -m ALL -Tz",
                              status);
  ASSERT_EQ(status, 0);
  std::set<std::pair<std::string, std::string>> tree;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);  // "name"\t\t\t"oid"
    start = end + 1;
    const auto tab = line.find('\t');
    if (line.size() < 4 || tab == std::string::npos) continue;
    const std::string name = line.substr(1, tab - 2);
    const std::string oid = line.substr(line.rfind('\t') + 2, line.size() - line.rfind('\t') - 3);
    tree.insert({name, oid});
  }
  ASSERT_GT(tree.size(), 900u);
  std::set<std::pair<std::string, std::string>> read;
  for (const MibObject& o : set_.objects) read.insert({std::string(o.name), std::string(o.oid)});
  for (const auto& [name, oid] : read) EXPECT_TRUE(tree.contains({name, oid})) << name << " " << oid;
  // snmptranslate places the SMIv1 traps of an enterprise under a node named "{enterprise}#".
  std::set<std::string> v1_trap_parents;
  for (const auto& [name, oid] : tree) {
    if (name.ends_with('#')) v1_trap_parents.insert(oid);
  }
  for (const auto& [name, oid] : tree) {
    const bool v1_trap = name.ends_with('#') || v1_trap_parents.contains(oid.substr(0, oid.rfind('.')));
    if (!v1_trap) EXPECT_TRUE(read.contains({name, oid})) << name << " " << oid;
  }
}

const MibObject* find_object(const MibSet& set, std::string_view module, std::string_view name) {
  for (const MibObject& o : set.objects) {
    if (o.module == module && o.name == name) return &o;
  }
  return nullptr;
}

TEST_F(SystemMibs, ClausesOfKnownObjects) {
  struct Case {
    const char* module;
    const char* name;
    MibKind kind;
    std::optional<std::string> syntax, access, units;
    std::vector<std::string> index;
    std::string description_start;
  };
  const Case cases[] = {
      {"SNMPv2-MIB", "sysDescr", MibKind::Scalar, "DisplayString (SIZE (0..255))", "read-only", {}, {},
       "A textual description of the entity. This value should include"},
      {"UCD-SNMP-MIB", "memTotalReal", MibKind::Scalar, "Integer32", "read-only", "kB", {},
       "The total amount of real/physical memory installed on this host."},
      {"UCD-SNMP-MIB", "laTable", MibKind::Table, "SEQUENCE OF LaEntry", "not-accessible", {}, {},
       "Load average information."},
      {"UCD-SNMP-MIB", "laEntry", MibKind::Row, "LaEntry", "not-accessible", {}, {"laIndex"}, "An entry"},
      {"UCD-SNMP-MIB", "laLoad", MibKind::Column, "DisplayString", "read-only", {}, {}, "The 1,5 and 15"},
      {"NET-SNMP-AGENT-MIB", "nsmRegistrationPriority", MibKind::Column,
       "INTEGER (-2147483648..2147483647)", "not-accessible", {}, {}, "The priority"},
      {"UCD-SNMP-MIB", "ucdavis", MibKind::Node, {}, {}, {}, {}, "This file defines the private"},
      {"SNMPv2-MIB", "coldStart", MibKind::Notification, {}, {}, {}, {}, "A coldStart trap signifies"},
      {"SNMPv2-MIB", "snmpGroup", MibKind::Conformance, {}, {}, {}, {}, "A collection of objects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + "::" + c.name);
    const MibObject* o = find_object(set_, c.module, c.name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind, c.kind);
    EXPECT_EQ(o->syntax, c.syntax);
    EXPECT_EQ(o->access, c.access);
    EXPECT_EQ(o->units, c.units);
    EXPECT_EQ(std::vector<std::string>(o->index.begin(), o->index.end()), c.index);
    ASSERT_TRUE(o->description);
    EXPECT_TRUE(o->description->starts_with(c.description_start)) << *o->description;
  }
}

// What values are, through the conventions of the real modules: RFC 1213's own PhysAddress
// (plain octets, SMIv1), SNMPv2-SMI's IpAddress (written there as tagged octets) and
// NetworkAddress, the hints of SNMPv2-TC and SNMP-FRAMEWORK-MIB.
TEST_F(SystemMibs, ValueFormsOfKnownObjects) {
  struct Case {
    const char* module;
    const char* name;
    hv::mib::MibValueForm form;
  };
  using F = hv::mib::MibValueForm;
  const Case cases[] = {
      {"RFC1213-MIB", "ifPhysAddress", F::HexOctets},
      {"RFC1213-MIB", "ipAdEntAddr", F::IpAddress},
      {"RFC1213-MIB", "atNetAddress", F::IpAddress},
      {"RFC1213-MIB", "ifDescr", F::Text},
      {"SNMPv2-MIB", "sysDescr", F::Text},
      {"SNMPv2-MIB", "sysObjectID", F::Other},
      {"SNMP-COMMUNITY-MIB", "snmpCommunitySecurityName", F::Text},
      {"SNMP-TARGET-MIB", "snmpTargetAddrTAddress", F::Octets},
      {"SNMP-COMMUNITY-MIB", "snmpTargetAddrTMask", F::Octets},
      {"UCD-SNMP-MIB", "memTotalReal", F::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + "::" + c.name);
    const MibObject* o = find_object(set_, c.module, c.name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->value_form, c.form);
  }
}

// NET-SNMP-TC and UCD-SNMP-MIB both define the operating-system descriptors (linux, ...)
// under their own branches: each module keeps its own, and the read warns about each.
TEST_F(SystemMibs, ADescriptorOfTwoModulesStaysInEach) {
  const MibObject* tc = find_object(set_, "NET-SNMP-TC", "linux");
  const MibObject* ucd = find_object(set_, "UCD-SNMP-MIB", "linux");
  ASSERT_TRUE(tc && ucd);
  EXPECT_EQ(tc->oid, "1.3.6.1.4.1.8072.3.2.10");
  EXPECT_EQ(ucd->oid, "1.3.6.1.4.1.2021.250.10");
  EXPECT_NE(std::find(set_.warnings.begin(), set_.warnings.end(),
                      "linux is 1.3.6.1.4.1.8072.3.2.10 in NET-SNMP-TC but 1.3.6.1.4.1.2021.250.10 in "
                      "UCD-SNMP-MIB; each module's objects are placed under its own"),
            set_.warnings.end());
}

}  // namespace
