// MIB module texts ("file\x01file\x01...") read together, with descriptions kept as texts and
// as places; the objects of both reads, their order and the places are checked, and the
// objects are selected and written as SNMP options by the names read.
#include <string>
#include <string_view>
#include <vector>

#include "driver.hpp"
#include "hv/core/error.hpp"
#include "hv/mib/reader.hpp"
#include "hv/mib/select.hpp"
#include "hv/mib/snmp_options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = hv::fuzz::text_of(data, size);
  std::vector<std::string_view> files;
  for (;;) {
    const std::size_t cut = input.find('\x01');
    files.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }
  hv::mib::MibReader texts;
  hv::mib::MibReader places({.descriptions = hv::mib::MibReader::Descriptions::Place});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".mib";
    texts.add(name, files[i]);
    places.add(name, files[i]);
  }
  const hv::mib::MibSet a = texts.finish();
  const hv::mib::MibSet b = places.finish();
  hv::fuzz::require(a.objects.size() == b.objects.size() && b.description_places.size() == b.objects.size(),
                    "both reads give the same objects, each with its place");
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    const hv::mib::MibObject& o = b.objects[i];
    hv::fuzz::require(a.objects[i].name == o.name && a.objects[i].oid == o.oid, "both reads give one order");
    hv::fuzz::require(i == 0 || !hv::mib::mib_object_order(b.objects[i], b.objects[i - 1]), "objects are sorted");
    const hv::mib::MibTextPlace& place = b.description_places[i];
    hv::fuzz::require(place.present() == a.objects[i].description.has_value() && !o.description,
                      "a description is a place exactly where it is a text");
    if (place.present()) {
      const std::string_view file = files.at(place.file);
      hv::fuzz::require(place.offset >= 1 && place.offset <= file.size() && place.length <= file.size() - place.offset &&
                            file[place.offset - 1] == '"',
                        "a place is the inside of a string of its file");
    }
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < a.objects.size() && names.size() < 3; i += 1 + a.objects.size() / 3) {
    names.emplace_back(a.objects[i].name);
  }
  try {
    hv::mib::select_mib_objects(a, names);
    hv::mib::write_snmp_tables(a, names, "inputs.snmp");
  } catch (const hv::Error&) {
    // A name that two modules define at different OIDs is refused.
  }
  return 0;
}
