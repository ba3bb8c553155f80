// KorvoTest: the client of \\.\pipe\test.
#include "korvo/app/chat.h"

int main() { return korvo::ChatMain(korvo::ChatRole::kClient); }
