#include "huectl/session/control.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "huectl/session/event_log.h"
#include "huectl/session/session.h"
#include "huectl/timeline/duration.h"
#include "huectl/timeline/names.h"
#include "huectl/timeline/time.h"

namespace huectl::session {

namespace control {

namespace {

using nlohmann::json;
using Cmd = Request::Cmd;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

struct CmdInfo {
  Cmd cmd;
  std::set<std::string> fields;  // besides "cmd" and "id"
};

const std::map<std::string, CmdInfo>& commands() {
  static const std::map<std::string, CmdInfo> table = {
      {"send", {Cmd::Send, {"text", "hex"}}},
      {"press", {Cmd::Press, {"button", "hold"}}},
      {"hold", {Cmd::Hold, {"button"}}},
      {"release", {Cmd::Release, {"button"}}},
      {"reset", {Cmd::Reset, {}}},
      {"run", {Cmd::Run, {"for", "until", "timeout"}}},
      {"led", {Cmd::Led, {}}},
      {"var", {Cmd::Var, {"name", "signed"}}},
      {"register", {Cmd::Register, {"name"}}},
      {"memory", {Cmd::Memory, {"address", "length"}}},
      {"time", {Cmd::Time, {}}},
      {"serial", {Cmd::Serial, {}}},
      {"subscribe", {Cmd::Subscribe, {"types"}}},
      {"unsubscribe", {Cmd::Unsubscribe, {}}},
      {"quit", {Cmd::Quit, {}}},
  };
  return table;
}

std::string commandList() {
  std::string out;
  for (const auto& [name, info] : commands()) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// A refusal of one field of the request.
struct FieldError {
  std::string field;
  std::string message;
};

// The bytes of a JSON string whose characters are U+0000 to U+00FF.
std::optional<std::string> textBytes(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      const auto d = static_cast<unsigned char>(utf8[++i]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      out += static_cast<char>(((c & 0x03) << 6) | (d & 0x3F));
    } else {
      return std::nullopt;  // a character past U+00FF
    }
  }
  return out;
}

std::optional<std::string> hexBytes(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

const std::string& stringField(const json& j, const std::string& field) {
  const json& v = j.at(field);
  if (!v.is_string()) throw FieldError{field, "\"" + field + "\" must be a string"};
  return v.get_ref<const std::string&>();
}

uint64_t durationField(const json& j, const std::string& field) {
  const std::string& text = stringField(j, field);
  try {
    return timeline::parseDuration(text);
  } catch (const timeline::ParseError& e) {
    throw FieldError{field, "\"" + field + "\": " + e.what()};
  }
}

sim::Button buttonField(const json& j) {
  if (!j.contains("button")) throw FieldError{"button", "needs \"button\": \"sw1\" or \"sw2\""};
  const std::string& name = stringField(j, "button");
  if (const std::optional<sim::Button> b = timeline::buttonNamed(name)) return *b;
  throw FieldError{"button", "\"button\": no button '" + name + "' (sw1 or sw2)"};
}

uint64_t unsignedField(const json& j, const std::string& field, uint64_t max) {
  const json& v = j.at(field);
  uint64_t value = 0;
  if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
  } else if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value, hex ? 16 : 10);
    if (begin == text.data() + text.size() || ec != std::errc() ||
        end != text.data() + text.size()) {
      throw FieldError{field,
                       "\"" + field + "\": '" + text + "' is not a number (0x20000000, 4096)"};
    }
  } else {
    throw FieldError{field,
                     "\"" + field + "\" must be a number or a string such as \"0x20000000\""};
  }
  if (value > max) {
    throw FieldError{field, "\"" + field + "\" must be at most " + std::to_string(max)};
  }
  return value;
}

Request parseFields(const json& j, const CmdInfo& info) {
  Request r;
  r.cmd = info.cmd;
  switch (info.cmd) {
    case Cmd::Send: {
      const bool text = j.contains("text"), hex = j.contains("hex");
      if (text == hex) throw FieldError{"text", "send needs \"text\" or \"hex\" (one of them)"};
      const std::string field = text ? "text" : "hex";
      const std::optional<std::string> bytes =
          text ? textBytes(stringField(j, field)) : hexBytes(stringField(j, field));
      if (!bytes) {
        throw FieldError{field, text ? "\"text\" holds a character past U+00FF (one byte each)"
                                     : "\"hex\" must be pairs of hex digits"};
      }
      if (bytes->empty()) throw FieldError{field, "\"" + field + "\" is empty"};
      r.bytes = *bytes;
      r.bytes_field = field;
      break;
    }
    case Cmd::Press:
      r.button = buttonField(j);
      r.hold_ns = j.contains("hold") ? durationField(j, "hold") : timeline::kDefaultPressNs;
      if (r.hold_ns == 0) throw FieldError{"hold", "\"hold\" must be longer than 0"};
      break;
    case Cmd::Hold:
    case Cmd::Release: r.button = buttonField(j); break;
    case Cmd::Run: {
      const bool has_for = j.contains("for"), has_until = j.contains("until");
      if (has_for == has_until)
        throw FieldError{"for",
                         "run needs \"for\": DURATION or \"until\": CONDITION (one of them)"};
      if (has_for) {
        if (j.contains("timeout"))
          throw FieldError{"timeout", "\"timeout\" goes with \"until\", not \"for\""};
        r.for_ns = durationField(j, "for");
      } else {
        const std::optional<std::string> text = textBytes(stringField(j, "until"));
        if (!text) throw FieldError{"until", "\"until\" holds a character past U+00FF"};
        try {
          r.until = parseCondition(*text);
        } catch (const timeline::ParseError& e) {
          throw FieldError{"until", std::string("\"until\": ") + e.what()};
        }
        r.timeout_ns = j.contains("timeout") ? durationField(j, "timeout") : timeline::kSec;
      }
      break;
    }
    case Cmd::Var:
      if (!j.contains("name")) throw FieldError{"name", "needs \"name\": a variable of the image"};
      r.name = stringField(j, "name");
      if (j.contains("signed")) {
        if (!j["signed"].is_boolean())
          throw FieldError{"signed", "\"signed\" must be true or false"};
        r.sign_extend = j["signed"].get<bool>();
      }
      break;
    case Cmd::Register: {
      if (!j.contains("name")) throw FieldError{"name", "needs \"name\": r0-r12, sp, lr, pc, ..."};
      const std::string& name = stringField(j, "name");
      const std::optional<sim::Reg> reg = sim::regByName(name);
      if (!reg) {
        throw FieldError{"name", "\"name\": no register '" + name +
                                     "' (r0-r12, sp, lr, pc, xpsr, msp, psp, primask, basepri, "
                                     "faultmask, control, s0-s31, fpscr)"};
      }
      r.reg = *reg;
      break;
    }
    case Cmd::Memory:
      if (!j.contains("address")) throw FieldError{"address", "needs \"address\""};
      if (!j.contains("length")) throw FieldError{"length", "needs \"length\""};
      r.address = static_cast<uint32_t>(unsignedField(j, "address", 0xFFFFFFFFu));
      r.length = static_cast<uint32_t>(unsignedField(j, "length", kMaxMemoryRead));
      if (r.length == 0) throw FieldError{"length", "\"length\" must be at least 1"};
      if (uint64_t{r.address} + r.length > 0x1'0000'0000ull)
        throw FieldError{"length", "\"length\" reaches past the end of the address space"};
      break;
    case Cmd::Subscribe:
      if (j.contains("types")) {
        const json& types = j["types"];
        if (!types.is_array()) throw FieldError{"types", "\"types\" must be a list of event types"};
        static const std::set<std::string> known = {"led",     "tx",      "rx",   "button",
                                                    "overrun", "warning", "fault"};
        for (const json& t : types) {
          if (!t.is_string() || !known.contains(t.get<std::string>())) {
            throw FieldError{"types",
                             "\"types\": " + dump(t) +
                                 " is not an event type (led, tx, rx, button, overrun, warning, "
                                 "fault)"};
          }
          r.types.push_back(t.get<std::string>());
        }
      }
      break;
    default: break;
  }
  return r;
}

}  // namespace

std::string bytesToText(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::variant<Request, Error> parseRequest(std::string_view line) {
  const json j = json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded()) return Error{"null", "", "not JSON: a request is one JSON object a line"};
  if (!j.is_object())
    return Error{"null", "", "a request is a JSON object, such as {\"cmd\":\"time\"}"};
  Error error;
  if (const auto id = j.find("id"); id != j.end()) {
    if (!id->is_number() && !id->is_string() && !id->is_null())
      return Error{"null", "id", "\"id\" must be a number or a string"};
    error.id = dump(*id);
  }
  if (!j.contains("cmd")) {
    error.field = "cmd";
    error.message = "needs \"cmd\": one of " + commandList();
    return error;
  }
  if (!j["cmd"].is_string()) {
    error.field = "cmd";
    error.message = "\"cmd\" must be a string: one of " + commandList();
    return error;
  }
  const std::string& cmd = j["cmd"].get_ref<const std::string&>();
  const auto found = commands().find(cmd);
  if (found == commands().end()) {
    error.field = "cmd";
    error.message = "unknown command '" + cmd + "' (" + commandList() + ")";
    return error;
  }
  for (const auto& [key, value] : j.items()) {
    if (key != "cmd" && key != "id" && !found->second.fields.contains(key)) {
      error.field = key;
      error.message = "unknown field \"" + key + "\" for " + cmd;
      return error;
    }
  }
  try {
    Request r = parseFields(j, found->second);
    r.id = error.id;
    return r;
  } catch (const FieldError& e) {
    error.field = e.field;
    error.message = e.message;
    return error;
  }
}

}  // namespace control

namespace {

using control::Request;
using nlohmann::json;
using Cmd = Request::Cmd;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A reply: {"id":...,"ok":true} with the fields of body.
std::string okReply(const std::string& id, json body = json::object()) {
  json j;
  j["id"] = json::parse(id);
  j["ok"] = true;
  for (auto& [key, value] : body.items()) j[key] = value;
  return dump(j);
}

std::string errorReply(const std::string& id, const std::string& field,
                       const std::string& message) {
  json j;
  j["id"] = json::parse(id);
  j["ok"] = false;
  j["error"] = message;
  if (!field.empty()) j["field"] = field;
  return dump(j);
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

ControlServer::ControlServer(Session& session)
    : session_(session), board_(session.board()), watch_(session.board()) {}

ControlServer::~ControlServer() {
  for (Client& c : clients_) ::close(c.fd);
  if (epoll_ >= 0) ::close(epoll_);
}

bool ControlServer::open(const Endpoint& endpoint, std::string* error) {
  if (!listener_.open(endpoint, error)) return false;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the listener
  if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.fd(), &ev) != 0) {
    *error = std::string("cannot watch the control channel: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void ControlServer::onReadable(Session&) {
  epoll_event events[32];
  const int n = ::epoll_wait(epoll_, events, 32, 0);
  for (int i = 0; i < n; ++i) {
    Client* c = static_cast<Client*>(events[i].data.ptr);
    if (!c) {
      accept();
      continue;
    }
    if (events[i].events & EPOLLOUT) flush(*c);
    if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(*c);
  }
  reap();
}

void ControlServer::accept() {
  for (int fd; (fd = listener_.accept()) >= 0;) {
    if (clients_.size() >= kMaxClients) {
      const std::string line =
          errorReply("null", "", "too many clients (" + std::to_string(kMaxClients) + ")") + "\n";
      [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    Client& c = clients_.emplace_back();
    c.fd = fd;
    c.events = EPOLLIN;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &c;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
}

void ControlServer::readFrom(Client& c) {
  char buf[16 * 1024];
  while (c.in.size() <= kMaxHeld) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.in.append(buf, static_cast<size_t>(n));
      // A line longer than kMaxLine: refused, and skipped to its end.
      if (c.in.find('\n') == std::string::npos && c.in.size() > kMaxLine) {
        if (!c.skipping) {
          reply(c, errorReply(
                       "null", "",
                       "a request longer than " + std::to_string(kMaxLine) + " bytes is refused"));
        }
        c.skipping = true;
        c.in.clear();
      }
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // The client has sent all it will: its last requests are answered, and
      // it goes once the answers are out (or cannot be sent).
      processLines(c);
      c.closing = true;
      watchFor(c);
      return;
    }
    if (errno != EINTR) break;
  }
  processLines(c);
  watchFor(c);
}

void ControlServer::processLines(Client& c) {
  if (c.gone) return;
  size_t start = 0;
  for (size_t nl; !pending_ && (nl = c.in.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(c.in.data() + start, nl - start);
    if (c.skipping) {
      c.skipping = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    handle(c, line);
  }
  c.in.erase(0, start);
}

void ControlServer::handle(Client& c, std::string_view line) {
  std::variant<Request, control::Error> parsed = control::parseRequest(line);
  if (const control::Error* e = std::get_if<control::Error>(&parsed)) {
    reply(c, errorReply(e->id, e->field, e->message));
    return;
  }
  const Request& r = std::get<Request>(parsed);
  const uint64_t now = board_.nowNs();
  switch (r.cmd) {
    case Cmd::Send:
      if (!session_.trySend(r.bytes)) {
        reply(c, errorReply(r.id, r.bytes_field,
                            "the line is full: " + std::to_string(r.bytes.size()) +
                                " bytes do not fit, " + std::to_string(session_.room()) +
                                " may still wait toward the board (four seconds of line time); "
                                "run the board to send what waits"));
        return;
      }
      reply(c, okReply(r.id, {{"queued", r.bytes.size()}}));
      return;
    case Cmd::Press:
      board_.setButton(r.button, true);
      board_.setButtonAt(now + r.hold_ns, r.button, false);
      reply(c, okReply(r.id, {{"release_ns", now + r.hold_ns}}));
      return;
    case Cmd::Hold:
    case Cmd::Release:
      board_.setButton(r.button, r.cmd == Cmd::Hold);
      reply(c, okReply(r.id));
      return;
    case Cmd::Reset:
      if (stopped_) {
        reply(c, errorReply(r.id, "cmd", "the board has stopped: " + board_.stopReason()));
        return;
      }
      board_.reset();
      reply(c, okReply(r.id, {{"t_ns", board_.nowNs()}}));
      return;
    case Cmd::Run: {
      if (stopped_) {
        reply(c, errorReply(r.id, "cmd", "the board has stopped: " + board_.stopReason()));
        return;
      }
      const uint64_t span = r.for_ns ? *r.for_ns : r.timeout_ns;
      const uint64_t end = span > UINT64_MAX - now ? UINT64_MAX : now + span;
      if (r.until && watch_.check(*r.until)) {  // already so
        reply(c, okReply(r.id, {{"t_ns", now}, {"met", true}}));
        return;
      }
      pending_ = Pending{&c, r.id, r.until, end};
      session_.pauseAt(end);
      session_.setPaused(false);
      return;
    }
    case Cmd::Led: {
      const uint32_t led = board_.ledValue();
      json body = {{"color", sim::colorName(led)}, {"value", led}};
      const Blink b = watch_.blink(now, 4);
      if (b.alternates) {
        body["blink"] = {{"color", sim::colorName(b.colour)}, {"phases_ns", b.phases}};
      }
      reply(c, okReply(r.id, body));
      return;
    }
    case Cmd::Var: {
      if (!board_.symbolAddress(r.name)) {
        reply(c, errorReply(r.id, "name", "\"name\": the image has no symbol " + r.name));
        return;
      }
      const std::optional<int64_t> v = board_.readVariable(r.name, r.sign_extend);
      if (!v) {
        reply(c, errorReply(r.id, "name",
                            "\"name\": " + r.name + " is not a variable of 1, 2 or 4 bytes"));
        return;
      }
      reply(c, okReply(r.id, {{"name", r.name}, {"value", *v}}));
      return;
    }
    case Cmd::Register:
      reply(c,
            okReply(r.id, {{"name", sim::regName(r.reg)}, {"value", board_.readRegister(r.reg)}}));
      return;
    case Cmd::Memory: {
      const std::optional<std::vector<uint8_t>> bytes = board_.debugRead(r.address, r.length);
      if (!bytes) {
        reply(c, errorReply(r.id, "address",
                            "\"address\": the board has nothing at some of these addresses"));
        return;
      }
      reply(c, okReply(r.id, {{"address", r.address}, {"hex", hex(*bytes)}}));
      return;
    }
    case Cmd::Time:
      reply(c, okReply(r.id, {{"t_ns", now},
                              {"t", timeline::formatDuration(now)},
                              {"cycles", board_.stats().cycles}}));
      return;
    case Cmd::Serial:
      reply(c, okReply(r.id, {{"text", control::bytesToText(unread_serial_)}}));
      unread_serial_.clear();
      return;
    case Cmd::Subscribe:
      c.subscribed = true;
      c.types = r.types;
      reply(c, okReply(r.id));
      return;
    case Cmd::Unsubscribe:
      c.subscribed = false;
      reply(c, okReply(r.id));
      return;
    case Cmd::Quit:
      reply(c, okReply(r.id, {{"t_ns", now}}));
      session_.quit();
      return;
  }
}

void ControlServer::reply(Client& c, const std::string& line) {
  if (c.gone) return;
  c.out += line;
  c.out += '\n';
  flush(c);
}

void ControlServer::flush(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.closing = c.gone = true;  // the client has gone
    c.out.clear();
    break;
  }
  if (c.out.size() > kMaxUnread) {
    drop(c, "a control client left " + std::to_string(c.out.size()) +
                " bytes of replies and events unread: it is disconnected");
    return;
  }
  watchFor(c);
}

// Readable while the client may still send; writable while replies wait.
void ControlServer::watchFor(Client& c) {
  // Requests held while a run goes on are a bound too: the client's further
  // ones wait in its socket.
  const bool take = !c.closing && c.in.size() <= kMaxHeld;
  const uint32_t events = (take ? EPOLLIN : 0u) | (c.out.empty() ? 0u : EPOLLOUT);
  if (events == c.events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &c;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
  c.events = events;
}

void ControlServer::drop(Client& c, const std::string& why) {
  c.out.clear();
  c.in.clear();  // nor is anything it sent still answered
  c.closing = c.gone = true;
  session_.warn(why);
}

void ControlServer::reap() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->closing && it->out.empty()) {
      if (pending_ && pending_->client == &*it) pending_->client = nullptr;
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->fd, nullptr);
      ::close(it->fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void ControlServer::onEvent(const sim::Event& event) {
  watch_.onEvent(event);
  if (event.kind == sim::Event::Kind::UartTx) {
    unread_serial_ += static_cast<char>(event.value & 0xFF);
    if (unread_serial_.size() > Watch::kWindow)
      unread_serial_.erase(0, unread_serial_.size() - Watch::kWindow);
  }
  bool any = false;
  for (const Client& c : clients_) any = any || c.subscribed;
  if (!any) return;
  const std::optional<std::string> text = eventJson(event);
  if (!text) return;
  const std::string type = timeline::eventKindName(event.kind);
  const std::string line = "{\"event\":" + *text + "}\n";
  for (Client& c : clients_) {
    if (!c.subscribed || c.gone) continue;
    if (!c.types.empty() && std::find(c.types.begin(), c.types.end(), type) == c.types.end())
      continue;
    c.out += line;
    if (c.out.size() > kMaxUnread)
      drop(c, "a control client left its events unread: it is disconnected");
  }
}

void ControlServer::finishRun(bool met, const std::string& note) {
  if (!pending_) return;
  const Pending p = *pending_;
  pending_.reset();
  session_.pauseAt(std::nullopt);
  session_.setPaused(true);
  if (p.client) {
    json body = {{"t_ns", board_.nowNs()}};
    if (p.until) {
      body["met"] = met;
      if (!met) body["seen"] = control::bytesToText(watch_.seen(*p.until));
    }
    if (!note.empty()) {
      p.client->out += errorReply(p.id, "", note) + "\n";
    } else {
      p.client->out += okReply(p.id, body) + "\n";
    }
  }
  // What came meanwhile is answered now (and may start the next run).
  for (Client& c : clients_) {
    if (!pending_) processLines(c);
    watchFor(c);
  }
}

bool ControlServer::endSlice() {
  if (pending_) {
    if (pending_->until && watch_.check(*pending_->until)) {
      finishRun(true, "");
    } else if (board_.nowNs() >= pending_->end_ns) {
      finishRun(false, "");
    }
  }
  for (Client& c : clients_) flush(c);
  reap();
  return true;
}

void ControlServer::boardStopped() {
  stopped_ = true;
  finishRun(false, "the board stopped at " + timeline::formatSeconds(board_.nowNs()) + ": " +
                       board_.stopReason());
  for (Client& c : clients_) flush(c);
  reap();
}

void ControlServer::finish(uint64_t) {
  finishRun(false, "the run ended at " + timeline::formatSeconds(board_.nowNs()));
  for (Client& c : clients_) {
    // What is left goes out now, if the client takes it.
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      c.out.erase(0, static_cast<size_t>(n));
    }
    ::shutdown(c.fd, SHUT_RDWR);
  }
  listener_.close();
}

}  // namespace huectl::session
