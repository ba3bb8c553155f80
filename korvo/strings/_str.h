// The strings module: the string kinds, their primitives and the code-page tables
// (korvo/strings/primitives.h), number text (korvo/strings/number.h), path text
// (korvo/strings/path.h), the keyed value scanner (korvo/strings/scan.h), the text buffer
// (korvo/strings/text.h), and the module's start-up. This header is the whole module's public face;
// the headers it gathers never include it back.
#pragma once

#include "korvo/platform/api.h"
#include "korvo/strings/number.h"
#include "korvo/strings/path.h"
#include "korvo/strings/primitives.h"
#include "korvo/strings/scan.h"
#include "korvo/strings/text.h"

KORVO_API_BEGIN
namespace korvo {

// ---------------------------------------------------------------------------------------------
// The strings module's start-up: sets the decimal separator of the runtime's number formatting
// and parsing to '.', then builds the case tables, the code-page tables and DigitValues. A
// repeated start does nothing; only the matching last stop acts (nothing is left to release).
void StrStart();
void StrStop();

}  // namespace korvo
KORVO_API_END
