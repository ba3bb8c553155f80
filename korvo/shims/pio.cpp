#include "korvo/shims/_pio.h"

namespace korvo {

TBytePort* BytePort = nullptr;
TWordPort* WordPort = nullptr;
TLongPort* LongPort = nullptr;

namespace {

TStartCounter g_starts;

template <class T>
void MakePort(T** variable) {
  *variable = NewObject<T>();
  SetOwnerRef(*variable, variable);
}

}  // namespace

void PioStart() {
  if (!FirstStart(&g_starts)) return;
  MakePort(&BytePort);
  MakePort(&WordPort);
  MakePort(&LongPort);
}

void PioStop() {
  if (!LastStop(&g_starts)) return;
  // SafeFree reports what a destructor raises, so one failure cannot keep the others alive.
  SafeFree(&BytePort);
  SafeFree(&WordPort);
  SafeFree(&LongPort);
}

}  // namespace korvo
