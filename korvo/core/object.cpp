// The root object, the latch, the born and kill steps.
#include <cinttypes>
#include <cstdio>

#include "korvo/core/_alloc.h"
#include "korvo/platform/process.h"

namespace korvo {

int32_t BornKillBalance = 0;

void TMasterObject::Error(const std::exception* exception, const std::string& text) {
  if (raise_errors_) throw EMasterObject(exception != nullptr ? exception->what() : text);
  Report(this, exception, text);
}

void DefaultErrorHandler(const std::exception* exception, TMasterObject* object,
                         const std::string& text) {
  if (exception != nullptr) {
    ReportException(exception, object, text);
  } else if (object != nullptr && !text.empty()) {
    SendToSink(text, "\r\n");
  }
}

// "BORN %-25s %8.8x %8.8x %d" with the hexadecimal in upper case, cut to 255 bytes. A line that
// cannot be built is lost like one that cannot be written: the born and kill steps never fail.
static void WriteLifeLine(const char* verb, TMasterObject* object, int32_t balance) {
  try {
    char line[512];
    std::snprintf(line, sizeof line, "%s %-25s %08" PRIXPTR " %08" PRIX32 " %" PRId32, verb,
                  ClassNameOf(object).c_str(), reinterpret_cast<uintptr_t>(object),
                  PlatformThreadId(), balance);
    WriteBornKillLine(line);
  } catch (const std::exception&) {
  }
}

void BornStep(TMasterObject* object) {
  if (object == nullptr) return;
  if (BornKillLog) {
    // The balance before this object is counted; another thread may move it meanwhile, so the
    // number is read once and logged as read.
    WriteLifeLine("BORN", object, AtomicRead(&BornKillBalance));
  }
  AtomicInc(&BornKillBalance);
  object->RegistryId = InitRef(TheRegistry, object);
}

void KillStep(TMasterObject* object) {
  if (object == nullptr) return;
  FreeRef(TheRegistry, object->RegistryId);
  int32_t balance = AtomicDec(&BornKillBalance);
  if (BornKillLog) WriteLifeLine("KILL", object, balance);
  ClearOwnerRef(object);
}

void DestroyObject(TMasterObject* object) {
  if (object == nullptr) return;
  KillStep(object);
  delete object;
}

void SafeFreeObject(TMasterObject* object) {
  try {
    DestroyObject(object);
  } catch (const std::exception& e) {
    ReportException(&e, nullptr, std::string());
  }
}

bool IsValidObject(TMasterObject* object) { return object != nullptr && object->IsValid(); }

void ErrorOf(TMasterObject* object, const std::exception* exception, const std::string& text) {
  if (object == nullptr) {
    ReportException(exception, nullptr, text);
    return;
  }
  object->Error(exception, text);
}

void Report(TMasterObject* object, const std::exception* exception, const std::string& text) {
  if (object == nullptr) {
    ReportException(exception, nullptr, text);
  } else if (object->error_handler_ != nullptr) {
    object->error_handler_(exception, object, text);
  } else {
    ReportException(exception, object, text);
  }
}

TMasterObject* SetErrorHandler(TMasterObject* object, ErrorHandlerProc handler) {
  if (object != nullptr) object->error_handler_ = handler;
  return object;
}

bool GetRaiseErrors(const TMasterObject* object) {
  return object != nullptr && object->raise_errors_;
}

TMasterObject* SetRaiseErrors(TMasterObject* object, bool raise) {
  if (object != nullptr) object->raise_errors_ = raise;
  return object;
}

bool RaiseErrors(const TMasterObject* object) { return GetRaiseErrors(object); }

TMasterObject* RaiseErrors(TMasterObject* object, bool raise) {
  return SetRaiseErrors(object, raise);
}

void ClearOwnerRef(TMasterObject* object) {
  if (object == nullptr) return;
  if (object->owner_ref_ != nullptr && object->owner_holds_(object->owner_ref_, object))
    object->owner_clear_(object->owner_ref_);
  object->owner_ref_ = nullptr;
}

TLatch* NewLatch() { return NewObject<TLatch>(); }

}  // namespace korvo
