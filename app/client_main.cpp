// KorvoTest: the client of \\.\pipe\test.
#include "app/chat.h"

int main() { return korvo::ChatMain(korvo::ChatRole::kClient); }
