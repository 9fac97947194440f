#include "huectl/gdb/protocol.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace huectl::gdb {

namespace {

// Register number n of the description; nullptr past the last.
const RegisterInfo* described(uint64_t n) {
  const TargetDescription& d = cortexM4F();
  return n < d.size() ? d.reg(static_cast<size_t>(n)) : nullptr;
}

// The Reg after r: the high half of a 64-bit register.
Reg next(Reg r) { return static_cast<Reg>(static_cast<unsigned>(r) + 1); }

// "addr,length" with both in hex.
bool parseAddressLength(std::string_view args, uint64_t* address, uint64_t* length) {
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = parseHexNumber(args.substr(0, comma));
  const auto l = parseHexNumber(args.substr(comma + 1));
  if (!a || !l || *a > 0xFFFFFFFFu) return false;
  *address = *a;
  *length = *l;
  return true;
}

// c and then text. (Written out: GCC 12 warns falsely about "x" + string.)
std::string prefixed(char c, std::string_view text) {
  std::string out(1, c);
  out.append(text);
  return out;
}

std::string hexNumber(uint64_t value) {
  char b[17];
  const auto r = std::to_chars(b, b + sizeof b, value, 16);
  return std::string(b, r.ptr);
}

// A process or thread number of a thread id: hex, or -1.
std::optional<int64_t> idNumber(std::string_view text) {
  if (text == "-1") return ThreadId::kAll;
  const auto v = parseHexNumber(text);
  if (!v || *v > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int64_t>(*v);
}

// The process and thread of this target.
constexpr int64_t kPid = 1, kTid = 1;

bool isOurs(int64_t id, int64_t our) {
  return id == our || id == ThreadId::kAll || id == ThreadId::kAny;
}

// An error reply that gdb shows with its text where it can ("Remote failure
// reply: ..."); elsewhere it is the error EFAULT, as probes' servers send.
std::string errorReply(std::string_view text) {
  std::string r = "E.0e.";
  for (char c : text) r += (c == '#' || c == '$' || c == '}' || c == '*') ? '?' : c;
  return r;
}

}  // namespace

std::optional<ThreadId> parseThreadId(std::string_view text) {
  ThreadId t;
  if (!text.empty() && text[0] == 'p') {
    text.remove_prefix(1);
    const size_t dot = text.find('.');
    const auto pid = idNumber(text.substr(0, dot));
    if (!pid) return std::nullopt;
    t.pid = *pid;
    if (dot == std::string_view::npos) return t;  // every thread of the process
    const auto tid = idNumber(text.substr(dot + 1));
    if (!tid) return std::nullopt;
    t.tid = *tid;
    return t;
  }
  const auto tid = idNumber(text);
  if (!tid) return std::nullopt;
  t.tid = *tid;
  return t;
}

std::string memoryMapXml(std::span<const MemoryRegion> regions) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  for (const MemoryRegion& r : regions) {
    const char* type = r.kind == MemoryRegion::Kind::Flash ? "flash"
                       : r.kind == MemoryRegion::Kind::Rom ? "rom"
                                                           : "ram";
    xml += std::string("<memory type=\"") + type + "\" start=\"0x" + hexNumber(r.start) +
           "\" length=\"0x" + hexNumber(r.length) + "\"";
    if (r.kind == MemoryRegion::Kind::Flash) {
      xml += ">\n<property name=\"blocksize\">0x" + hexNumber(r.block_size) +
             "</property>\n</memory>\n";
    } else {
      xml += "/>\n";
    }
  }
  xml += "</memory-map>\n";
  return xml;
}

bool splitCommandLine(std::string_view line, std::vector<std::string>* words) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          w += c;
          continue;
        }
        if (i == line.size()) return false;
        const char e = line[i++];
        switch (e) {
          case 'r': w += '\r'; break;
          case 'n': w += '\n'; break;
          case 't': w += '\t'; break;
          case 'b': w += '\b'; break;
          case 'e': w += '\x1b'; break;
          case '0': w += '\0'; break;
          case '\\': w += '\\'; break;
          case '"': w += '"'; break;
          case 'x': {
            if (i + 2 > line.size()) return false;
            const auto v = fromHex(line.substr(i, 2));
            if (!v) return false;
            w += static_cast<char>((*v)[0]);
            i += 2;
            break;
          }
          default: return false;
        }
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
    }
    words->push_back(std::move(w));
  }
  return true;
}

const std::string& Protocol::targetDescription() { return cortexM4F().xml(); }

Protocol::Protocol(Target& target) : target_(target) {}

std::string Protocol::takeOutput() {
  std::string out;
  out.swap(out_);
  return out;
}

void Protocol::reply(std::string_view payload) {
  last_reply_ = frame(payload);
  resends_ = 0;
  out_ += last_reply_;
}

void Protocol::console(std::string_view text) {
  // Long text goes out in pieces well inside the client's packet size.
  constexpr size_t kPiece = 512;
  for (size_t i = 0; i < text.size(); i += kPiece)
    out_ += frame(prefixed('O', toHex(text.substr(i, kPiece))));
}

void Protocol::receive(std::span<const uint8_t> bytes) {
  items_.clear();
  reader_.feed(bytes, items_);
  for (PacketReader::Item& item : items_) {
    if (finished_) return;
    switch (item.kind) {
      case PacketReader::Item::Kind::Packet:
        naks_ = 0;
        if (ack_) out_ += '+';
        if (running_) {
          // Only an interrupt means something while the target runs; gdb
          // sends nothing else then. Anything else is answered with an error.
          reply("E16");
          break;
        }
        handle(item.payload);
        break;
      case PacketReader::Item::Kind::BadChecksum:
        naks_ = 0;
        if (ack_) out_ += '-';
        break;
      case PacketReader::Item::Kind::Overlong:
        naks_ = 0;
        if (ack_) out_ += '+';
        reply("E22");
        break;
      case PacketReader::Item::Kind::Interrupt:
        if (running_) {
          running_ = false;
          Stop stop = target_.haltReason();
          stop.kind = Stop::Kind::Signal;
          stop.signal_number = signal::kInt;
          stop.message.clear();
          stopped(stop);
        }
        break;
      case PacketReader::Item::Kind::Nak:
        if (!ack_) break;
        // A reply is resent a few times, then given up; a client that
        // only ever NAKs is dropped.
        if (++naks_ > kMaxNaks) {
          finished_ = true;
          running_ = false;
          target_.detach();
          return;
        }
        if (!last_reply_.empty() && resends_ < kMaxResends) {
          ++resends_;
          out_ += last_reply_;
        }
        break;
      case PacketReader::Item::Kind::Ack: naks_ = 0; break;
    }
  }
}

void Protocol::advance() {
  if (!running_) return;
  if (std::optional<Stop> stop = target_.run()) {
    running_ = false;
    stopped(*stop);
  }
}

void Protocol::disconnected() {
  if (finished_) return;
  finished_ = true;
  running_ = false;
  if (alive_) target_.detach();
}

void Protocol::stopped(const Stop& stop) {
  if (!stop.message.empty()) console(stop.message + "\n");
  reply(stopReply(stop));
  if (stop.kind == Stop::Kind::Exited) {
    // The run is over, for good: even under extended-remote there is
    // nothing to start again.
    finished_ = true;
    alive_ = false;
  }
}

std::string Protocol::threadId() const {
  if (!multiprocess_) return hexNumber(kTid);
  std::string id = prefixed('p', hexNumber(kPid));
  id += '.';
  id += hexNumber(kTid);
  return id;
}

bool Protocol::ours(std::string_view thread) const {
  const std::optional<ThreadId> t = parseThreadId(thread);
  return t && alive_ && isOurs(t->pid, kPid) && isOurs(t->tid, kTid);
}

std::string Protocol::stopReply(const Stop& stop) const {
  if (stop.kind == Stop::Kind::Exited) {
    std::string r = prefixed('W', wordHex(static_cast<uint8_t>(stop.exit_code), 1));
    if (multiprocess_) r += ";process:" + hexNumber(kPid);
    return r;
  }
  const int number = stop.kind == Stop::Kind::Watch ? signal::kTrap : stop.signal_number;
  std::string r = prefixed('T', wordHex(static_cast<uint8_t>(number), 1));
  if (stop.kind == Stop::Kind::Watch) {
    const char* name = stop.watch_kind == PointKind::ReadWatch     ? "rwatch"
                       : stop.watch_kind == PointKind::AccessWatch ? "awatch"
                                                                   : "watch";
    r += std::string(name) + ":" + hexNumber(stop.data_address) + ";";
  }
  r += "thread:" + threadId() + ";";
  return r;
}

void Protocol::handle(const std::string& packet) {
  if (packet.empty()) {
    reply("");
    return;
  }
  const char command = packet[0];
  const std::string_view args = std::string_view(packet).substr(1);
  const std::string_view p(packet);
  if (!alive_) {
    // Under extended-remote after a kill: no process, so nothing to read,
    // write or resume until the next run.
    if (command == '?') {
      reply(multiprocess_ ? "W00;process:1" : "W00");
      return;
    }
    if (std::string_view("gGpPmMXZzcsCSD").find(command) != std::string_view::npos ||
        p.starts_with("vCont;")) {
      reply("E01");
      return;
    }
  }
  switch (command) {
    case '?': reply(stopReply(target_.haltReason())); return;
    case 'g': reply(readRegisters()); return;
    case 'G': reply(writeRegisters(args)); return;
    case 'p': reply(readRegister(args)); return;
    case 'P': reply(writeRegister(args)); return;
    case 'm': reply(readMemory(args)); return;
    case 'M': reply(writeMemory(args, false)); return;
    case 'X': reply(writeMemory(args, true)); return;
    case 'Z': reply(point(args, true)); return;
    case 'z': reply(point(args, false)); return;
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // An optional resume address ("c addr"; "C sig;addr").
      std::string_view where = args;
      if (command == 'C' || command == 'S') {
        const size_t semi = where.find(';');
        where = semi == std::string_view::npos ? std::string_view() : where.substr(semi + 1);
      }
      if (!where.empty()) {
        const auto a = parseHexNumber(where);
        if (!a || *a > 0xFFFFFFFFu || !target_.writeRegister(Reg::Pc, static_cast<uint32_t>(*a))) {
          reply("E01");
          return;
        }
      }
      resume(command == 's' || command == 'S');
      return;
    }
    case 'D': {
      // "D" or, with the multiprocess extensions, "D;pid".
      if (!args.empty()) {
        const auto pid = args[0] == ';' ? idNumber(args.substr(1)) : std::nullopt;
        if (!pid || !isOurs(*pid, kPid)) {
          reply("E01");
          return;
        }
      }
      reply("OK");
      target_.detach();
      if (extended_) {
        // The session stays, for an attach or a run.
        alive_ = false;
        released_ = true;
        return;
      }
      detached_ = true;
      finished_ = true;
      return;
    }
    case 'k':
      // No reply: outside extended-remote the connection closes.
      kill();
      return;
    case 'H': {
      // Hg / Hc and a thread: ours, all or any (with no process, only all
      // or any).
      const std::optional<ThreadId> t = args.size() >= 2 && (args[0] == 'g' || args[0] == 'c')
                                            ? parseThreadId(args.substr(1))
                                            : std::nullopt;
      const bool named = t && (t->pid > 0 || t->tid > 0);
      reply(t && (alive_ ? ours(args.substr(1)) : !named) ? "OK" : "E01");
      return;
    }
    case 'T': reply(ours(args) ? "OK" : "E01"); return;
    case '!':
      extended_ = true;
      reply("OK");
      return;
    case 'R':
      // The old restart request of extended-remote: no reply.
      if (extended_) run(false);
      return;
    default: break;
  }
  if (p.starts_with("qSupported")) {
    reply(supported(p.substr(10)));
  } else if (p == "QStartNoAckMode") {
    reply("OK");
    ack_ = false;
  } else if (p.starts_with("qXfer:features:read:")) {
    reply(xfer("features", p.substr(20)));
  } else if (p.starts_with("qXfer:memory-map:read:")) {
    reply(xfer("memory-map", p.substr(22)));
  } else if (p.starts_with("qRcmd,")) {
    monitor(p.substr(6));
  } else if (p.starts_with("qAttached")) {
    reply(created_ ? "0" : "1");
  } else if (p == "qC") {
    reply(alive_ ? "QC" + threadId() : "E01");
  } else if (p == "qfThreadInfo") {
    reply(alive_ ? "m" + threadId() : "l");
  } else if (p == "qsThreadInfo") {
    reply("l");
  } else if (p == "qSymbol::") {
    reply("OK");
  } else if (p == "vCont?") {
    reply("vCont;c;C;s;S;t");
  } else if (p.starts_with("vCont;")) {
    if (!vcont(p.substr(6))) reply("E01");
  } else if (p == "vKill" || p.starts_with("vKill;")) {
    const auto pid = p.size() > 6 ? idNumber(p.substr(6)) : std::optional<int64_t>(kPid);
    if (!pid || !isOurs(*pid, kPid)) {
      reply("E01");
      return;
    }
    reply("OK");
    kill();
  } else if (p.starts_with("vRun;")) {
    // The program and its arguments mean nothing here: the board runs what
    // its flash holds.
    if (!extended_) {
      reply("E01");
      return;
    }
    run(true);
  } else if (p.starts_with("vAttach;")) {
    // Attaching again to the board a detach let run: it halts where it is.
    const auto pid = idNumber(p.substr(8));
    if (!extended_ || alive_ || !pid || *pid != kPid) {
      reply("E01");
      return;
    }
    target_.attach();
    alive_ = true;
    created_ = false;
    released_ = false;
    reply(stopReply(target_.haltReason()));
  } else if (p.starts_with("vFlash")) {
    reply(flash(p));
  } else {
    reply("");  // not supported
  }
}

std::string Protocol::supported(std::string_view features) {
  // What the client offers: "qSupported:multiprocess+;swbreak+;...".
  multiprocess_ = false;
  if (!features.empty() && features[0] == ':') features.remove_prefix(1);
  while (!features.empty()) {
    const size_t semi = features.find(';');
    if (features.substr(0, semi) == "multiprocess+") multiprocess_ = true;
    features = semi == std::string_view::npos ? std::string_view() : features.substr(semi + 1);
  }
  const std::vector<MemoryRegion> regions = target_.memoryMap();
  memory_map_ = regions.empty() ? std::string() : memoryMapXml(regions);
  std::string r = "PacketSize=" + hexNumber(kMaxPacket) + ";qXfer:features:read+";
  if (!memory_map_.empty()) r += ";qXfer:memory-map:read+";
  r += ";QStartNoAckMode+;vContSupported+";
  if (multiprocess_) r += ";multiprocess+";
  return r;
}

void Protocol::kill() {
  target_.kill();
  running_ = false;
  released_ = false;
  if (extended_) {
    alive_ = false;  // the session stays, for the next run
  } else {
    finished_ = true;
  }
}

void Protocol::run(bool answer) {
  const std::optional<Stop> stop = target_.restart();
  if (!stop) {
    if (answer) reply("E01");
    return;
  }
  alive_ = true;
  created_ = true;
  released_ = false;
  running_ = false;
  if (answer) reply(stopReply(*stop));
}

void Protocol::resume(bool step) {
  if (step) {
    stopped(target_.step());
    return;
  }
  running_ = true;
}

bool Protocol::vcont(std::string_view args) {
  // One thread: the first action that applies to it (one for our thread,
  // for all threads, or for none named) decides; actions for other threads
  // are for threads that do not exist.
  while (!args.empty()) {
    const std::string_view action = args.substr(0, args.find(';'));
    args = action.size() < args.size() ? args.substr(action.size() + 1) : std::string_view();
    const size_t colon = action.find(':');
    const std::string_view verb = action.substr(0, colon);
    if (colon != std::string_view::npos && !ours(action.substr(colon + 1))) continue;
    if (verb == "c" || (verb.size() == 3 && verb[0] == 'C')) {
      resume(false);
    } else if (verb == "s" || (verb.size() == 3 && verb[0] == 'S')) {
      resume(true);
    } else if (verb == "t") {
      Stop stop = target_.haltReason();
      stop.kind = Stop::Kind::Signal;
      stop.signal_number = 0;
      stop.message.clear();
      stopped(stop);
    } else {
      return false;
    }
    return true;
  }
  return false;
}

std::string Protocol::registerHex(const RegisterInfo& r) {
  const unsigned bytes = r.bitsize / 8;
  const auto lo = target_.readRegister(r.low);
  const auto hi = bytes == 8 ? target_.readRegister(next(r.low)) : std::optional<uint32_t>(0);
  if (!lo || !hi) return std::string(2 * bytes, 'x');  // unavailable
  return wordHex(static_cast<uint64_t>(*hi) << 32 | *lo, bytes);
}

bool Protocol::writeRegister(const RegisterInfo& r, uint64_t value) {
  if (!target_.writeRegister(r.low, static_cast<uint32_t>(value))) return false;
  return r.bitsize != 64 || target_.writeRegister(next(r.low), static_cast<uint32_t>(value >> 32));
}

std::string Protocol::readRegisters() {
  std::string out;
  for (size_t n = 0; const RegisterInfo* r = described(n); ++n) out += registerHex(*r);
  return out;
}

std::string Protocol::writeRegisters(std::string_view hex) {
  size_t pos = 0;
  for (size_t n = 0; const RegisterInfo* r = described(n); ++n) {
    if (pos + r->bitsize / 4 > hex.size()) return "E01";
    pos += r->bitsize / 4;
  }
  if (pos != hex.size()) return "E01";
  pos = 0;
  for (size_t n = 0; const RegisterInfo* r = described(n); ++n) {
    const std::string_view field = hex.substr(pos, r->bitsize / 4);
    pos += r->bitsize / 4;
    if (field.find('x') != std::string_view::npos) continue;  // unavailable: left alone
    const auto v = parseWordHex(field, r->bitsize / 8);
    if (!v) return "E01";
    writeRegister(*r, *v);
  }
  return "OK";
}

std::string Protocol::readRegister(std::string_view args) {
  const auto n = parseHexNumber(args);
  const RegisterInfo* r = n ? described(*n) : nullptr;
  if (!r) return "E00";
  return registerHex(*r);
}

std::string Protocol::writeRegister(std::string_view args) {
  const size_t eq = args.find('=');
  if (eq == std::string_view::npos) return "E01";
  const auto n = parseHexNumber(args.substr(0, eq));
  const RegisterInfo* r = n ? described(*n) : nullptr;
  if (!r) return "E00";
  const auto v = parseWordHex(args.substr(eq + 1), r->bitsize / 8);
  if (!v) return "E01";
  return writeRegister(*r, *v) ? "OK" : "E01";
}

std::string Protocol::readMemory(std::string_view args) {
  uint64_t address = 0, length = 0;
  if (!parseAddressLength(args, &address, &length)) return "E01";
  // The reply carries two hex digits a byte and must fit a packet.
  length = std::min<uint64_t>(length, kMaxPacket / 2);
  length = std::min<uint64_t>(length, 0x100000000ull - address);
  if (length == 0) return "";
  std::vector<uint8_t> data(static_cast<size_t>(length));
  const size_t got = target_.readMemory(static_cast<uint32_t>(address), data);
  if (got == 0) return "E14";
  data.resize(std::min(got, data.size()));
  return toHex(data);
}

std::string Protocol::writeMemory(std::string_view args, bool binary) {
  const size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  uint64_t address = 0, length = 0;
  if (!parseAddressLength(args.substr(0, colon), &address, &length)) return "E01";
  const std::string_view body = args.substr(colon + 1);
  const auto data = binary ? unescapeBinary(body) : fromHex(body);
  if (!data || data->size() != length) return "E01";
  if (length == 0) return "OK";  // gdb's probe for X support
  if (address + length > 0x100000000ull) return "E14";
  return target_.writeMemory(static_cast<uint32_t>(address), *data) ? "OK" : "E14";
}

std::string Protocol::point(std::string_view args, bool insert) {
  // "type,addr,kind" (a condition list after ';' is not supported: ignored).
  args = args.substr(0, args.find(';'));
  if (args.size() < 2 || args[1] != ',') return "E01";
  const char type = args[0];
  if (type < '0' || type > '4') return "";
  uint64_t address = 0, kind = 0;
  if (!parseAddressLength(args.substr(2), &address, &kind)) return "E01";
  if (kind == 0 || kind > 0x10000) return "E01";
  static constexpr std::array kinds = {PointKind::Software, PointKind::Hardware,
                                       PointKind::WriteWatch, PointKind::ReadWatch,
                                       PointKind::AccessWatch};
  const std::string why =
      target_.setPoint(kinds[static_cast<size_t>(type - '0')], static_cast<uint32_t>(address),
                       static_cast<uint32_t>(kind), insert);
  return why.empty() ? "OK" : errorReply(why);
}

std::string Protocol::xfer(std::string_view object, std::string_view args) {
  // "annex:offset,length": target.xml of the features; nothing for the map.
  const size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E00";
  const std::string_view annex = args.substr(0, colon);
  const std::string* document = nullptr;
  if (object == "features" && annex == "target.xml") document = &targetDescription();
  if (object == "memory-map" && annex.empty() && !memory_map_.empty()) document = &memory_map_;
  if (document == nullptr) return "E00";
  uint64_t offset = 0, length = 0;
  if (!parseAddressLength(args.substr(colon + 1), &offset, &length)) return "E01";
  if (offset > document->size()) return "E01";
  length = std::min<uint64_t>(length, kMaxPacket - 16);
  const std::string_view part = std::string_view(*document).substr(offset, length);
  return prefixed(offset + part.size() >= document->size() ? 'l' : 'm', part);
}

std::string Protocol::flash(std::string_view packet) {
  if (packet == "vFlashDone") {
    target_.flashDone();
    return "OK";
  }
  if (packet.starts_with("vFlashErase:")) {
    uint64_t address = 0, length = 0;
    if (!parseAddressLength(packet.substr(12), &address, &length)) return "E01";
    if (length == 0 || address + length > 0x100000000ull) return "E01";
    return target_.eraseFlash(static_cast<uint32_t>(address), static_cast<uint32_t>(length))
               ? "OK"
               : "E01";
  }
  if (packet.starts_with("vFlashWrite:")) {
    // "vFlashWrite:addr:" and the bytes, binary.
    const std::string_view rest = packet.substr(12);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto address = parseHexNumber(rest.substr(0, colon));
    const auto data = unescapeBinary(rest.substr(colon + 1));
    if (!address || !data || *address + data->size() > 0x100000000ull) return "E01";
    // "E.memtype": the range is not flash.
    return target_.writeFlash(static_cast<uint32_t>(*address), *data) ? "OK" : "E.memtype";
  }
  return "";
}

void Protocol::monitor(std::string_view hex) {
  const auto raw = fromHex(hex);
  if (!raw) {
    reply("E01");
    return;
  }
  const std::string line(raw->begin(), raw->end());
  bool ok = true;
  std::string text = target_.monitor(line, &ok);
  if (!text.empty() && text.back() != '\n') text += '\n';
  console(text);
  // A failed command: gdb prints the text and then fails the command, so
  // that scripts and front ends see it.
  reply(ok ? "OK" : "E01");
}

}  // namespace huectl::gdb
