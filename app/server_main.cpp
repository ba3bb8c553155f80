// KorvoServe: the server of \\.\pipe\test, for a second terminal to chat with KorvoTest. It
// goes back to listening when a client leaves, whatever the client sent; Ctrl+C ends it the
// orderly way.
#include "app/chat.h"

int main(int argc, char** argv) { return korvo::ChatMain(korvo::ChatRole::kServer, argc, argv); }
