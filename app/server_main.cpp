// KorvoServe: the server of \\.\pipe\test, for a second terminal to chat with KorvoTest. It
// goes back to listening when a client leaves; Ctrl+C ends it.
#include "app/chat.h"

int main() { return korvo::ChatMain(korvo::ChatRole::kServer); }
