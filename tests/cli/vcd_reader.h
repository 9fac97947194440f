// A small reader of the VCD files huectl-sim writes, for the tests: the
// variables, their changes, and a UART decoder that samples each bit in its
// middle, as a logic analyser's decoder does.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace huectl::test {

struct Vcd {
  bool ok = false;
  std::string error;
  uint64_t timescale_ns = 0;
  uint64_t end_ns = 0;
  std::map<std::string, std::vector<std::pair<uint64_t, int>>> changes;  // name -> (time ns, value)

  int valueAt(const std::string& name, uint64_t t_ns) const {
    auto it = changes.find(name);
    if (it == changes.end()) return -1;
    int value = -1;
    for (const auto& [t, v] : it->second) {
      if (t > t_ns) break;
      value = v;
    }
    return value;
  }

  std::string decodeUart(const std::string& name, uint32_t baud) const {
    auto it = changes.find(name);
    if (it == changes.end()) return {};
    const double bit = 1e9 / baud;
    std::string bytes;
    double resume = 0;
    for (const auto& [t, v] : it->second) {
      if (v != 0 || static_cast<double>(t) < resume) continue;
      // A falling edge while idle: the start bit.
      if (valueAt(name, static_cast<uint64_t>(t + 0.5 * bit)) != 0) continue;
      int byte = 0;
      for (int i = 0; i < 8; ++i) {
        if (valueAt(name, static_cast<uint64_t>(t + (1.5 + i) * bit)) == 1) byte |= 1 << i;
      }
      if (valueAt(name, static_cast<uint64_t>(t + 9.5 * bit)) != 1) continue;  // framing error
      bytes += static_cast<char>(byte);
      resume = t + 9.5 * bit;
    }
    return bytes;
  }
};

inline Vcd readVcd(const std::string& text) {
  Vcd vcd;
  std::istringstream in(text);
  std::map<std::string, std::string> names;  // id -> name
  std::string word;
  bool definitions = true;
  uint64_t now = 0;
  bool have_time = false;
  while (in >> word) {
    if (definitions) {
      if (word == "$timescale") {
        std::string number, unit, end;
        in >> number;
        // "1 us" or "1us".
        size_t digits = 0;
        while (digits < number.size() && std::isdigit(static_cast<unsigned char>(number[digits])))
          ++digits;
        unit = number.substr(digits);
        number = number.substr(0, digits);
        if (unit.empty()) in >> unit;
        in >> end;
        uint64_t scale = unit == "ns"   ? 1
                         : unit == "us" ? 1000
                         : unit == "ms" ? 1'000'000
                         : unit == "s"  ? 1'000'000'000
                                        : 0;
        if (scale == 0 || number.empty() || end != "$end") {
          vcd.error = "bad $timescale";
          return vcd;
        }
        vcd.timescale_ns = std::stoull(number) * scale;
      } else if (word == "$var") {
        std::string type, width, id, name, end;
        in >> type >> width >> id >> name >> end;
        if (type != "wire" || width != "1" || end != "$end") {
          vcd.error = "bad $var for " + name;
          return vcd;
        }
        names[id] = name;
        vcd.changes[name];
      } else if (word == "$enddefinitions") {
        in >> word;
        definitions = false;
        if (vcd.timescale_ns == 0) {
          vcd.error = "no $timescale";
          return vcd;
        }
      } else if (word[0] == '$' && word != "$end") {
        // $version, $comment, $scope, $upscope, $date: skip to $end.
        while (in >> word && word != "$end") {
        }
      }
      continue;
    }
    if (word == "$dumpvars" || word == "$end") continue;
    if (word[0] == '#') {
      const uint64_t t = std::stoull(word.substr(1)) * vcd.timescale_ns;
      if (have_time && t <= now) {
        vcd.error = "time does not increase at " + word;
        return vcd;
      }
      now = t;
      have_time = true;
      vcd.end_ns = now;
      continue;
    }
    if (!have_time) {
      vcd.error = "value change before the first timestamp";
      return vcd;
    }
    if ((word[0] == '0' || word[0] == '1') && word.size() >= 2) {
      auto it = names.find(word.substr(1));
      if (it == names.end()) {
        vcd.error = "unknown id in " + word;
        return vcd;
      }
      vcd.changes[it->second].push_back({now, word[0] - '0'});
      continue;
    }
    vcd.error = "unexpected '" + word + "'";
    return vcd;
  }
  vcd.ok = !definitions;
  if (!vcd.ok) vcd.error = "no $enddefinitions";
  return vcd;
}

}  // namespace huectl::test
