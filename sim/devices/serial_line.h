// What a UART receiver reads from a frame sent at another rate. The sender
// drives one 8N1 frame (start bit low, eight data bits LSB first, stop bit
// high) on a line idle high before and after; the receiver, clocked at its own
// rate, starts at each falling edge, checks the start bit at its middle and
// samples every further bit at its own middle. At equal rates (or within a few
// per cent) it reads the byte; further off it reads other bytes, frames with a
// low stop bit (framing errors), or nothing, as a real line does.
#pragma once

#include <cstdint>
#include <vector>

namespace huectl::sim {

struct SampledFrame {
  uint8_t byte = 0;
  bool framing_error = false;  // the stop bit was sampled low
};

std::vector<SampledFrame> sampleFrame(uint8_t byte, double sender_baud, double receiver_baud);

}  // namespace huectl::sim
