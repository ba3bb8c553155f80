// Port objects: one lock per width of port access. Code that reads or writes ports of one
// width serialises on the matching object with Lock and Unlock; nothing in this system does,
// so the objects only live from the module's start-up to its shut-down, counted by the object
// registry like every root object.
#pragma once

#include "korvo/core/_alloc.h"
#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

// Byte, word (16-bit) and long (32-bit) ports; each is a TLatch and nothing more.
class TBytePort : public TLatch {};
class TWordPort : public TLatch {};
class TLongPort : public TLatch {};

// The one object of each class: null before the start-up and after the shut-down. Each is
// linked to its variable, so that destroying the object clears the variable.
extern TBytePort* BytePort;
extern TWordPort* WordPort;
extern TLongPort* LongPort;

// Start-up: a new TBytePort into BytePort, then TWordPort into WordPort, then TLongPort into
// LongPort (one that cannot be made is reported and leaves its variable null). Shut-down:
// SafeFree of BytePort, WordPort, LongPort in that order; a failure freeing one is reported and
// the others are freed all the same. A repeated start does nothing; only the matching last
// stop acts.
void PioStart();
void PioStop();

}  // namespace korvo
KORVO_API_END
