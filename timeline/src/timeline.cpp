#include "huectl/timeline/timeline.h"

#include <algorithm>
#include <cctype>

#include "huectl/timeline/duration.h"
#include "huectl/timeline/escape.h"
#include "huectl/timeline/names.h"

namespace huectl::timeline {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Button parseButton(std::string_view text) {
  if (const std::optional<Button> b = buttonNamed(text)) return *b;
  throw ParseError("unknown button " + quoted(text) + " (sw1 or sw2)");
}

Input parseAction(std::string_view action, uint64_t at_ns) {
  Input in;
  in.at_ns = at_ns;
  if (action.starts_with("send:")) {
    in.kind = Input::Kind::Bytes;
    in.bytes = unescape(action.substr(5));
    if (in.bytes.empty()) throw ParseError("send: has no text");
    return in;
  }
  const size_t colon = action.find(':');
  const std::string verb = lower(action.substr(0, colon));
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : action.substr(colon + 1);
  if (verb == "press") {
    if (colon == std::string_view::npos) throw ParseError("press needs a button: press:sw1[:HOLD]");
    const size_t colon2 = rest.find(':');
    in.kind = Input::Kind::Press;
    in.button = parseButton(rest.substr(0, colon2));
    in.hold_ns =
        colon2 == std::string_view::npos ? kDefaultPressNs : parseDuration(rest.substr(colon2 + 1));
    if (in.hold_ns == 0) throw ParseError("a press must be held longer than 0");
    return in;
  }
  if (verb == "hold" || verb == "release") {
    if (colon == std::string_view::npos) {
      throw ParseError(verb + " needs a button: " + verb + ":sw1");
    }
    in.kind = verb == "hold" ? Input::Kind::Hold : Input::Kind::Release;
    in.button = parseButton(rest);
    return in;
  }
  if (verb == "send") throw ParseError("send needs text: send:TEXT");
  throw ParseError("unknown action " + quoted(action) +
                   " (send:TEXT, press:swN[:HOLD], hold:swN, release:swN)");
}

}  // namespace

Timeline& Timeline::send(uint64_t at_ns, std::string_view bytes) {
  return add({at_ns, Input::Kind::Bytes, Button::Sw1, std::string(bytes), 0});
}

Timeline& Timeline::press(uint64_t at_ns, Button button, uint64_t hold_ns) {
  return add({at_ns, Input::Kind::Press, button, {}, hold_ns});
}

Timeline& Timeline::hold(uint64_t at_ns, Button button) {
  return add({at_ns, Input::Kind::Hold, button, {}, 0});
}

Timeline& Timeline::release(uint64_t at_ns, Button button) {
  return add({at_ns, Input::Kind::Release, button, {}, 0});
}

Timeline& Timeline::add(Input input) {
  inputs_.push_back(std::move(input));
  return *this;
}

std::vector<Input> Timeline::steps() const {
  std::vector<Input> out;
  out.reserve(inputs_.size());
  for (const Input& in : inputs_) {
    if (in.kind != Input::Kind::Press) {
      out.push_back(in);
      continue;
    }
    out.push_back({in.at_ns, Input::Kind::Hold, in.button, {}, 0});
    out.push_back({in.at_ns + in.hold_ns, Input::Kind::Release, in.button, {}, 0});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Input& a, const Input& b) { return a.at_ns < b.at_ns; });
  return out;
}

Input parseInput(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw ParseError("needs TIME:ACTION, e.g. 500ms:send:color red\\r");
  }
  return parseAction(text.substr(colon + 1), parseDuration(text.substr(0, colon)));
}

std::string formatInput(const Input& in) {
  std::string out = formatDuration(in.at_ns) + ":";
  switch (in.kind) {
    case Input::Kind::Bytes: return out + "send:" + escape(in.bytes);
    case Input::Kind::Press:
      out += std::string("press:") + buttonName(in.button);
      if (in.hold_ns != kDefaultPressNs) {
        out += ':';
        out += formatDuration(in.hold_ns);
      }
      return out;
    case Input::Kind::Hold: return out + "hold:" + buttonName(in.button);
    case Input::Kind::Release: return out + "release:" + buttonName(in.button);
  }
  return out;
}

std::string describe(const Timeline& timeline) {
  std::string out;
  for (const Input& in : timeline.inputs()) {
    if (!out.empty()) out += ' ';
    out += formatInput(in);
  }
  return out;
}

}  // namespace huectl::timeline
