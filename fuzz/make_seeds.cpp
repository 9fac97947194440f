// Writes a seed corpus: event streams made from the command language and
// the buttons, one file per seed, into the folder given on the command line.
//
//   huectl_fuzz_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_stream.h"

namespace {

using fake::Button;
using fuzz::Writer;

struct Seed {
  const char* name;
  Writer events;
};

std::vector<Seed> seeds() {
  std::vector<Seed> s;
  auto add = [&s](const char* name, Writer w) { s.push_back({name, std::move(w)}); };

  std::string colors;
  for (const char* c : {"green", "blue", "cyan", "red", "yellow", "magenta", "white"}) {
    colors += std::string("color ") + c + "\r";
  }
  add("colors", Writer().text(colors));
  add("color_mixed_case", Writer().text("Color Red\rCOLORRED\rc olor r ed\r\tcolor\vblue\f\r"));
  add("color_invalid", Writer().text("color\rcolor pink\rcolour red\rmy color red\r"));
  add("color_then_blink",
      Writer().text("color red\r").idle(40).text("blink 32\r").idle(200).text("blink 8\r"));
  add("blink_rates", Writer().text("blink1\rblink2\rblink4\rblink8\rblink16\rblink32\r"));
  add("blink_invalid", Writer().text("blink 3\rblink 64\rblink\rblink2 color red\r"));
  add("empty_lines", Writer().text("\r\r   \r\n\r"));
  add("crlf", Writer().text("color green\r\nblink 4\r\n"));
  add("backspace", Writer().text("ab\bc\r\b\b\bcolor redd\b\r"));
  add("long_line", Writer()
                       .text(std::string(29, 'x') + "yz" + "\b\b\b" + "\r")
                       .text(std::string(200, 'c') + std::string(180, '\b') + "\r")
                       .text("colorredcolorredcolorredcolorred\r"));
  add("bytes_high", Writer().text(std::string("\x7f\x80\xfe\xff\x00\x01\x1b[A\r", 10)));
  add("run_control",
      Writer().text("color blue\rblink 16\rpause\rcolor red\rblink2\rresume\r"
                    "stop\rcolor red\r\rstart\rstopnow\rrestart\rpaused\rresumes\r"));
  add("pause_stop_start",
      Writer().text("color cyan\rpause\rstop\rstart\r").idle(100).text("colorstop\rresume\r"));
  add("resume_first", Writer().text("resume\rpause\rpause\rresume\rresume\r"));
  add("sw1_cycle", Writer()
                       .press(Button::Sw1)
                       .press(Button::Sw1, 5)
                       .press(Button::Sw1)
                       .press(Button::Sw1)
                       .press(Button::Sw1, 32)
                       .press(Button::Sw1)
                       .press(Button::Sw1)
                       .press(Button::Sw1));
  add("sw2_cycle", Writer()
                       .text("color white\r")
                       .press(Button::Sw2)
                       .press(Button::Sw2)
                       .idle(300)
                       .press(Button::Sw2)
                       .press(Button::Sw2)
                       .press(Button::Sw2)
                       .press(Button::Sw2)
                       .press(Button::Sw2));
  add("blink8_then_sw2", Writer().text("color red\rblink 8\r").idle(10).press(Button::Sw2, 3));
  add("both_buttons", Writer().pressBoth(3, 8).pressBoth(8, 3).pressBoth(1, 1));
  add("typing_while_held", Writer()
                               .hold(Button::Sw2)
                               .text("blink2\rpause\rresume\rblink4\r")
                               .idle(5)
                               .release(Button::Sw2)
                               .idle(50));
  add("buttons_while_stopped",
      Writer().text("stop\r").press(Button::Sw1).press(Button::Sw2).text("pause\rresume\r"));
  add("blink_cycle", Writer().text("color yellow\r").idle(2000).text("blink 32\r").idle(100));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const Seed& seed : seeds()) {
    std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
    const auto& bytes = seed.events.bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
      return 1;
    }
  }
  return 0;
}
