// KorvoTest: the client of \\.\pipe\test.
#include "app/chat.h"

int main(int argc, char** argv) { return korvo::ChatMain(korvo::ChatRole::kClient, argc, argv); }
