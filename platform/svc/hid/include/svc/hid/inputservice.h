// The input service's start-up log. On the platform, the input service writes
// "/logs/svc.hid.init.log" once it has initialised, and programs with a user interface wait for
// that file before they open windows. On Linux the input service is this library inside the
// program together with the window system's screen, which delivers the keys and the mouse: the
// window system writes the log (ROOT/logs/svc.hid.init.log, one line) when its screen starts.
#pragma once

class InputService {
 public:
  // The platform path of the log.
  static constexpr const char* kInitLog = "/logs/svc.hid.init.log";
  // Writes the log; true when it was written.
  static bool announce();
};
