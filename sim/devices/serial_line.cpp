#include "devices/serial_line.h"

#include <cmath>

namespace huectl::sim {

std::vector<SampledFrame> sampleFrame(uint8_t byte, double sender_baud, double receiver_baud) {
  std::vector<SampledFrame> frames;
  if (sender_baud <= 0 || receiver_baud <= 0) return frames;
  const double sent_bit = 1.0 / sender_baud;
  const double read_bit = 1.0 / receiver_baud;
  // The line in sender bit times: 0 start, 1-8 data, 9 stop, then idle.
  auto bitAt = [&](int k) { return k <= 0 ? k == 0 ? 0 : 1 : k <= 8 ? (byte >> (k - 1)) & 1 : 1; };
  auto level = [&](double t) { return bitAt(static_cast<int>(std::floor(t / sent_bit))); };
  // The line falls only at the start of a sender bit that is low after a high one.
  double from = 0;
  for (int k = 0; k <= 9; ++k) {
    if (bitAt(k) != 0 || bitAt(k - 1) != 1) continue;
    const double edge = k * sent_bit;
    if (edge < from) continue;  // inside a frame the receiver is still reading
    if (level(edge + read_bit / 2) != 0) {
      from = edge + read_bit / 2;  // a glitch, not a start bit
      continue;
    }
    SampledFrame frame;
    for (int i = 0; i < 8; ++i) {
      frame.byte |= static_cast<uint8_t>(level(edge + (1.5 + i) * read_bit) << i);
    }
    frame.framing_error = level(edge + 9.5 * read_bit) == 0;
    frames.push_back(frame);
    from = edge + 9.5 * read_bit;
  }
  return frames;
}

}  // namespace huectl::sim
