#include "huectl/cli/vcd.h"

#include <algorithm>
#include <cmath>

namespace huectl::cli {
namespace {

const char* const kNames[] = {"PF0", "PF1", "PF2", "PF3", "PF4", "U0Rx", "U0Tx"};
const char* const kComments[] = {"SW2 (low = pressed)",
                                 "LED red",
                                 "LED blue",
                                 "LED green",
                                 "SW1 (low = pressed)",
                                 "UART0 receive, PA0 (host to board)",
                                 "UART0 transmit, PA1 (board to host)"};

char idOf(int signal) { return static_cast<char>('!' + signal); }

}  // namespace

const char* VcdWriter::timescaleName(uint64_t timescale_ns) {
  switch (timescale_ns) {
    case 1: return "1 ns";
    case 10: return "10 ns";
    case 100: return "100 ns";
    case 1'000: return "1 us";
    case 10'000: return "10 us";
    case 100'000: return "100 us";
    case 1'000'000: return "1 ms";
    default: return nullptr;
  }
}

VcdWriter::VcdWriter(std::FILE* out, Options options)
    : out_(out), options_(std::move(options)), bit_ns_(1e9 / options_.baud) {
  if (!timescaleName(options_.timescale_ns)) options_.timescale_ns = 1000;
  std::fprintf(out_, "$version %s $end\n", options_.version.c_str());
  std::fprintf(out_, "$comment TM4C123GH6PM virtual board: port F pins and UART0 at %u baud $end\n",
               options_.baud);
  std::fprintf(out_, "$timescale %s $end\n", timescaleName(options_.timescale_ns));
  std::fprintf(out_, "$scope module huectl $end\n");
  for (int s = 0; s < kSignals; ++s) {
    std::fprintf(out_, "$var wire 1 %c %s $end\n", idOf(s), kNames[s]);
  }
  std::fprintf(out_, "$upscope $end\n");
  std::fprintf(out_, "$comment");
  for (int s = 0; s < kSignals; ++s) std::fprintf(out_, " %s: %s;", kNames[s], kComments[s]);
  std::fprintf(out_, " $end\n");
  std::fprintf(out_, "$enddefinitions $end\n");
  // Port F as the board has it at the start; both UART lines idle high.
  for (int s = kPf0; s <= kPf4; ++s) value_[s] = (options_.initial_pins >> s) & 1;
  value_[kU0Rx] = value_[kU0Tx] = 1;
  std::fprintf(out_, "#0\n$dumpvars\n");
  for (int s = 0; s < kSignals; ++s) std::fprintf(out_, "%d%c\n", value_[s], idOf(s));
  std::fprintf(out_, "$end\n");
}

uint64_t VcdWriter::tickOf(uint64_t time_ns) const {
  return (time_ns + options_.timescale_ns / 2) / options_.timescale_ns;
}

void VcdWriter::add(uint64_t time_ns, int signal, int value) {
  pending_.push_back({time_ns, seq_++, signal, value});
}

void VcdWriter::frame(int signal, uint64_t event_ns, uint32_t byte) {
  const double back = options_.event_bits_into_frame * bit_ns_;
  uint64_t start = event_ns > back ? event_ns - static_cast<uint64_t>(std::llround(back)) : 0;
  // The line idles high before its first start bit, for one tick at least,
  // so that a decoder sees the falling edge of a frame sent from time 0.
  start = std::max({start, line_free_ns_[signal], options_.timescale_ns});
  auto at = [&](double bits) {
    return start + static_cast<uint64_t>(std::llround(bits * bit_ns_));
  };
  add(start, signal, 0);
  for (int i = 0; i < 8; ++i) add(at(1 + i), signal, (byte >> i) & 1);
  add(at(9), signal, 1);
  line_free_ns_[signal] = at(10);
}

void VcdWriter::onEvent(const sim::Event& event) {
  if (finished_) return;
  using Kind = sim::Event::Kind;
  switch (event.kind) {
    case Kind::Pins:
      for (int s = kPf0; s <= kPf4; ++s) add(event.time_ns, s, (event.value >> s) & 1);
      break;
    case Kind::UartRx:
    case Kind::Overrun: frame(kU0Rx, event.time_ns, event.value); break;
    case Kind::UartTx: frame(kU0Tx, event.time_ns, event.value); break;
    default: return;
  }
  // No later event can add a change before (its time - one frame).
  const double back = options_.event_bits_into_frame * bit_ns_;
  const uint64_t safe =
      event.time_ns > back ? event.time_ns - static_cast<uint64_t>(std::ceil(back)) : 0;
  const uint64_t limit = safe / options_.timescale_ns;
  if (limit > 0) flushBefore(limit);
}

void VcdWriter::flushBefore(uint64_t tick_limit) {
  if (pending_.empty()) return;
  std::sort(pending_.begin(), pending_.end(), [](const Change& a, const Change& b) {
    return a.time_ns != b.time_ns ? a.time_ns < b.time_ns : a.seq < b.seq;
  });
  size_t i = 0;
  while (i < pending_.size()) {
    const uint64_t tick = tickOf(pending_[i].time_ns);
    if (tick >= tick_limit) break;
    // Everything in one tick collapses to its last value per signal.
    int last[kSignals];
    std::fill(std::begin(last), std::end(last), -1);
    while (i < pending_.size() && tickOf(pending_[i].time_ns) == tick) {
      last[pending_[i].signal] = pending_[i].value;
      ++i;
    }
    bool stamped = false;
    for (int s = 0; s < kSignals; ++s) {
      if (last[s] < 0 || last[s] == value_[s]) continue;
      if (!stamped) {
        if (tick != last_tick_)
          std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(tick));
        last_tick_ = tick;
        stamped = true;
      }
      value_[s] = last[s];
      std::fprintf(out_, "%d%c\n", value_[s], idOf(s));
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
}

void VcdWriter::finish(uint64_t end_ns) {
  if (finished_) return;
  flushBefore(UINT64_MAX);
  const uint64_t end_tick = std::max(tickOf(end_ns), last_tick_);
  if (end_tick > last_tick_)
    std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(end_tick));
  std::fflush(out_);
  finished_ = true;
}

}  // namespace huectl::cli
