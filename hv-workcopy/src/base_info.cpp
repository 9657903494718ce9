// The records of the marker as they are written and read: the base record base.json and the
// record of a pull in progress, pull.json, their texts and their writes beneath the root the lock
// holds (marker_map.hpp says who reads them).
#include "hv/cmd/workcopy/base_info.hpp"

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/marker_map.hpp"
#include "hv/cmd/workcopy/paths.hpp"
#include "hv/cmd/workcopy/working_copy.hpp"
#include "hv/core/json.hpp"
#include "hv/core/private_file.hpp"
#include "hv/spec/load.hpp"
#include "marker_records.hpp"

namespace hv::cmd {

using hv::core::Json;

namespace {

// Members of the two records, in their declaration order.
enum class Role { Other, Base, ChangeSet };

// The names whose repeat is an error, by the record they stand in. A repeated name that is not
// listed here is let through.
bool known_field(Role role, std::string_view key) {
  if (role == Role::Base) return key == "revision" || key == "change_set";
  if (role == Role::ChangeSet) return key == "id" || key == "number" || key == "state";
  return false;
}

// Finds the first member of a record given twice. The strict reader keeps the last value of
// a repeated name, so the repeat is looked for in the text itself.
class DuplicateFinder : public nlohmann::json_sax<Json> {
 public:
  // The first repeat found; the scan goes on after it, but later repeats do not replace it.
  std::optional<std::string> duplicate;

  // A scalar counts as one element of the array it stands in, while an object or array counts when
  // it closes. The callbacks return true because false would end the scan.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  // The parser reports a key only inside an object, so there is a frame to look at. The key is
  // kept as last_key for open(), which tells by it which member a nested value belongs to.
  bool key(string_t& key) override {
    Frame& f = frames_.back();
    if (!f.keys.insert(key).second && known_field(f.role, key) && !duplicate) duplicate = key;
    f.last_key = key;
    return true;
  }
  // Ends the scan without throwing. parse_base_info does not look at the scan's outcome, as the
  // same bytes went through parse_json before it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One object or array that is still open. `index` counts the finished elements of an array, and
  // so is the position of the next one; last_key and keys are filled for objects only.
  struct Frame {
    bool object = false;
    Role role = Role::Other;
    std::size_t index = 0;
    std::string last_key;
    std::set<std::string> keys;
  };

  // Gives a value its role by where it opens: the outermost is the base record, and the change set
  // is its member of that name or, in the array form, its second element. In [7, ["a", 1]] the 7
  // has raised the index to 1 when the inner array opens, so that one is the change set.
  bool open(bool object) {
    Role role = Role::Other;
    if (frames_.empty()) {
      role = Role::Base;
    } else if (frames_.size() == 1 && frames_.back().role == Role::Base) {
      const Frame& parent = frames_.back();
      if ((parent.object && parent.last_key == "change_set") || (!parent.object && parent.index == 1))
        role = Role::ChangeSet;
    }
    frames_.push_back(Frame{object, role, 0, {}, {}});
    return true;
  }
  bool close() {
    // The frame goes before value() runs, so that the closed value is counted in its parent and
    // not in itself.
    frames_.pop_back();
    return value();
  }
  bool value() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }

  std::vector<Frame> frames_;
};

[[noreturn]] void fail_record(std::string message) { throw hv::Error(std::move(message)); }

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + hv::spec::describe_unexpected(v) + ", expected " + std::string(expected);
}

// The library keeps parsed integers without a minus sign as unsigned, and is_number_integer holds
// for both kinds, hence the two branches. 9223372036854775807 passes; one more is refused, where a
// plain cast would make it negative. 1.0 is a float and fails as a wrong type.
std::int64_t read_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail_record("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    return static_cast<std::int64_t>(u);
  }
  fail_record(invalid_type(v, "i64"));
}

std::string read_string(const Json& v) {
  if (!v.is_string()) fail_record(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// A null gives the same result as a member that is left out.
std::optional<std::string> read_optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

std::string too_long(std::size_t n) {
  return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
}

// Reads either an object, whose unknown members are passed over, or an array of id, number and
// state by position.
ChangeSetRef read_change_set(const Json& v) {
  ChangeSetRef cs;
  if (v.is_object()) {
    // The two pointers only mark that a member was there: an empty id or a number 0 is a value,
    // not a missing field.
    const Json* id = nullptr;
    const Json* number = nullptr;
    for (const auto& [key, member] : v.items()) {
      if (key == "id") {
        cs.id = read_string(member);
        id = &member;
      } else if (key == "number") {
        cs.number = read_i64(member);
        number = &member;
      } else if (key == "state") {
        cs.state = read_optional_string(member);
      }
    }
    if (id == nullptr) fail_record("missing field `id`");
    if (number == nullptr) fail_record("missing field `number`");
    return cs;
  }
  if (v.is_array()) {
    // The state may be left off the end: ["a", 4] and ["a", 4, null] both give none, while one
    // element or four are refused.
    if (v.size() < 2)
      fail_record("invalid length " + std::to_string(v.size()) + ", expected struct ChangeSetRef with 3 elements");
    if (v.size() > 3) fail_record(too_long(v.size()));
    cs.id = read_string(v[0]);
    cs.number = read_i64(v[1]);
    if (v.size() == 3) cs.state = read_optional_string(v[2]);
    return cs;
  }
  fail_record(invalid_type(v, "struct ChangeSetRef"));
}

std::optional<ChangeSetRef> read_optional_change_set(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_change_set(v);
}

BaseInfo read_base_info(const Json& v) {
  BaseInfo base;
  if (v.is_object()) {
    // Tells a revision that was given as 0 from one that was not given.
    bool revision = false;
    for (const auto& [key, member] : v.items()) {
      if (key == "revision") {
        base.revision = read_i64(member);
        revision = true;
      } else if (key == "change_set") {
        base.change_set = read_optional_change_set(member);
      }
    }
    if (!revision) fail_record("missing field `revision`");
    return base;
  }
  if (v.is_array()) {
    // The change set may be left off: [7] is revision 7 without one, as is [7, null].
    if (v.empty()) fail_record("invalid length 0, expected struct BaseInfo with 2 elements");
    if (v.size() > 2) fail_record(too_long(v.size()));
    base.revision = read_i64(v[0]);
    if (v.size() == 2) base.change_set = read_optional_change_set(v[1]);
    return base;
  }
  fail_record(invalid_type(v, "struct BaseInfo"));
}

}  // namespace

// Order and spacing are fixed, so equal values give equal text. apply in base_update.cpp relies on
// it: it compares this text with the file and writes only when they differ. A missing change set
// or state is left out, not written as null.
std::string base_info_text(const BaseInfo& base) {
  std::string out = "{\n  \"revision\": " + std::to_string(base.revision);
  if (base.change_set) {
    const ChangeSetRef& cs = *base.change_set;
    out += ",\n  \"change_set\": {\n    \"id\": " + hv::core::json_string_text(cs.id);
    out += ",\n    \"number\": " + std::to_string(cs.number);
    if (cs.state) out += ",\n    \"state\": " + hv::core::json_string_text(*cs.state);
    out += "\n  }";
  }
  out += "\n}\n";
  return out;
}

// Three steps whose order decides which error is told: malformed text first, then a repeated
// field, then missing or mistyped ones. {"revision": 1, "revision": 2} fails as a duplicate and
// does not become revision 2.
BaseInfo parse_base_info(std::string_view bytes) {
  const Json value = hv::core::parse_json(bytes);
  DuplicateFinder finder;
  Json::sax_parse(bytes.begin(), bytes.end(), &finder);
  if (finder.duplicate) fail_record("duplicate field `" + *finder.duplicate + "`");
  return read_base_info(value);
}

// `from` is written even when there is none, as null, because parse_pull_record tells a null from
// a missing member. An empty `deleted` is left out, which reads back as an empty list.
std::string pull_record_text(std::int64_t revision, std::optional<std::int64_t> from,
                             const std::vector<std::string>& deleted) {
  std::string out = "{\n";
  if (!deleted.empty()) {
    out += "  \"deleted\": [";
    for (std::size_t i = 0; i < deleted.size(); ++i)
      out += (i == 0 ? "\n    " : ",\n    ") + hv::core::json_string_text(deleted[i]);
    out += "\n  ],\n";
  }
  return out + "  \"from\": " + (from ? std::to_string(*from) : std::string("null")) + ",\n  \"revision\": " +
         std::to_string(revision) + ",\n  \"state\": \"in progress\"\n}\n";
}

// Takes only the object form, and does not look for repeated fields as parse_base_info does. The
// `state` member is not read.
PullRecord parse_pull_record(std::string_view bytes) {
  const Json value = hv::core::parse_json(bytes);
  if (!value.is_object()) fail_record(invalid_type(value, "struct PullRecord"));
  const auto revision = value.find("revision");
  if (revision == value.end()) fail_record("missing field `revision`");
  PullRecord record;
  record.revision = read_i64(*revision);
  const auto from = value.find("from");
  // True for "from": null as well, so a record that says there was no base is told apart from one
  // that does not speak of it.
  record.names_start = from != value.end();
  if (record.names_start && !from->is_null()) record.from = read_i64(*from);
  if (const auto deleted = value.find("deleted"); deleted != value.end()) {
    if (!deleted->is_array()) fail_record(invalid_type(*deleted, "a sequence"));
    for (const Json& path : *deleted) {
      if (!path.is_string()) fail_record(invalid_type(path, "a string"));
      // The check runs before the path enters the list, so the caller gets only paths that went
      // through it.
      check_record_path("deleted", path.get_ref<const std::string&>());
      record.deleted.push_back(path.get<std::string>());
    }
  }
  return record;
}

// `relative` counts from the root, not from the marker, so callers put kMarkerDir in front.
void write_record(const WritePermit& permit, std::string_view relative, std::string_view bytes) {
  // The marker is taken beneath the root, never through a link.
  hv::core::FilesBeneath(permit.root(), hv::core::LockedFileKind::Record).write(relative, bytes);
}

// Writes only wc.base; the root comes from the permit, not from the working copy.
void write_base_info(const WritePermit& permit, const WorkingCopy& wc) {
  write_record(permit, std::string(kMarkerDir) + "/" + kBaseRecordFile, base_info_text(wc.base));
}

// Takes `from` out of the base record on disk, so it has to run before that record is replaced, or
// the pull would seem to start at its own target. Without a base record `from` is null.
void write_pull_record(const WritePermit& permit, std::int64_t revision, const std::vector<std::string>& deleted) {
  // (The marker is there: the lock that gave the permit made it.)
  const std::optional<BaseInfo> base = read_base_record(permit);
  write_record(permit, std::string(kMarkerDir) + "/" + kPullRecordFile,
               pull_record_text(revision, base ? std::optional<std::int64_t>(base->revision) : std::nullopt, deleted));
}

}  // namespace hv::cmd
