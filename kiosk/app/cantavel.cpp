// cantavel: the touch-screen kiosk on which performers send song requests.
#include "kiosk/app/kiosk_program.h"
#include "platform/processors.h"

int main(int argc, char** argv) {
  // The whole kiosk runs on the first processor it was started with (an
  // operator's or a container's narrower set is kept). Bound before any
  // thread exists, as a thread inherits the processors of the thread that
  // starts it: the toolkit starts its display-event thread with the
  // application object, and libraries theirs whenever they like.
  quillmar::BindToFirstProcessor();
  quillmar::kiosk::KioskProgram program(argc, argv);
  return program.Run();
}
