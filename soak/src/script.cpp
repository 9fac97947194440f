/*
 * Renders soak scripts as text and compares the trace of a host run with that of an image run. The
 * differences() function checks the bytes sent, the LED colours and the final state independently
 * and adds one message per mismatch, so an empty result means the two runs agree.
 */
#include "huectl/soak/script.h"

#include "huectl/sim/board.h"
#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"

namespace huectl::soak {

namespace {

std::string colourList(const std::vector<uint32_t>& colours) {
  std::string out;
  for (uint32_t c : colours) {
    if (!out.empty()) out += " ";
    out += sim::colorName(c);
  }
  return "[" + out + "]";
}

}  // namespace

std::string describe(const Script& script) {
  return timeline::describe(script.inputs) + " end " +
         timeline::formatDuration(script.end_tick * kHostTickNs);
}

// Drops the dark value 0, then merges equal neighbours, so the blink phases vanish: 4, 0, 4, 0, 2
// becomes 4, 2. A colour that comes back after another one is listed again.
std::vector<uint32_t> litColours(const std::vector<uint32_t>& led_values) {
  std::vector<uint32_t> out;
  for (uint32_t v : led_values) {
    if (v != 0 && (out.empty() || out.back() != v)) out.push_back(v);
  }
  return out;
}

std::vector<std::string> differences(const Trace& host, const Trace& image) {
  std::vector<std::string> out;
  if (host.bytes != image.bytes) {
    size_t at = 0;
    while (at < host.bytes.size() && at < image.bytes.size() && host.bytes[at] == image.bytes[at]) {
      ++at;
    }
    // Backs up 20 bytes for context, clamped because the subtraction is unsigned. Neither substr
    // can throw, since from never exceeds the shorter length.
    const size_t from = at > 20 ? at - 20 : 0;
    out.push_back("bytes differ from byte " + std::to_string(at) + " (host sent " +
                  std::to_string(host.bytes.size()) + ", image " +
                  std::to_string(image.bytes.size()) + "): host \"..." +
                  timeline::escape(host.bytes.substr(from, 60)) + "\", image \"..." +
                  timeline::escape(image.bytes.substr(from, 60)) + "\"");
  }
  if (host.colours != image.colours) {
    out.push_back("LED colours differ: host " + colourList(host.colours) + ", image " +
                  colourList(image.colours));
  }
  if (!(host.state == image.state)) {
    out.push_back("final state differs: host " + describe(host.state) + ", image " +
                  describe(image.state));
  }
  return out;
}

}  // namespace huectl::soak
