// cantavel: the touch-screen kiosk on which performers send song requests.
#include "kiosk/app/kiosk_program.h"

int main(int argc, char** argv) {
  quillmar::kiosk::KioskProgram program(argc, argv);
  return program.Run();
}
