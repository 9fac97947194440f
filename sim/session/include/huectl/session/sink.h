// What a front end plugs into a run session: sinks see every event of the
// board, sources are file descriptors the session watches between slices.
#pragma once

#include <cstdint>
#include <string>

#include "huectl/sim/events.h"

namespace huectl::session {

class Session;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void onEvent(const sim::Event& event) = 0;
  // After every slice: write out what was collected during it. False when
  // the output could not be written and the run should end.
  virtual bool endSlice() { return true; }
  // Once, when the run ends at virtual time end_ns.
  virtual void finish(uint64_t /*end_ns*/) {}
  // Why the output could not be written, naming it ("cannot write ev.jsonl:
  // No space left on device"); empty while all is well.
  virtual std::string failure() const { return {}; }
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual int fd() const = 0;  // watched for reading; -1 once closed
  virtual void onReadable(Session& session) = 0;
};

}  // namespace huectl::session
