// An output file of the run (--events FILE, --vcd FILE): opened before the
// run, checked after every slice and closed at its end. A write that fails
// (a full disk, /dev/full) ends the run with a message naming the file, so
// that a run never ends cleanly with a truncated output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "huectl/session/sink.h"

namespace huectl::cli {

class OutputFile : public session::EventSink {
 public:
  OutputFile() = default;
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with *error set ("cannot write PATH: REASON").
  bool open(const std::string& path, std::string* error);
  std::FILE* get() const { return f_; }

  // Added to the session after the file's writer: checks what the writer
  // wrote during the slice, and at the end closes the file.
  void onEvent(const sim::Event&) override {}
  bool endSlice() override { return check(); }
  void finish(uint64_t) override;
  std::string failure() const override { return failure_; }

 private:
  bool check();
  std::string reason() const;

  std::FILE* f_ = nullptr;
  void* cookie_ = nullptr;  // the file descriptor and the first write error
  std::string path_;
  std::string failure_;
};

}  // namespace huectl::cli
