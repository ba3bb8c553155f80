// A stand-in for "netapi32.dll" in the entry-point tests. Built as lm_some, it exports three
// of the table's names (the first, one from the middle, the last) and one name outside the
// table; built as lm_none, only the one outside. Each function returns its own number, so a
// test can tell that a slot holds the function of its name. Nothing here is called with the
// system's signatures: the tests call them as they are declared here.
#if defined(_WIN32)
#define KORVO_TEST_EXPORT __declspec(dllexport)
#else
#define KORVO_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

#if !defined(KORVO_LM_NONE)
KORVO_TEST_EXPORT int NetUserAdd() { return 1; }
KORVO_TEST_EXPORT int NetApiBufferFree() { return 2; }
KORVO_TEST_EXPORT int NetDfsRename() { return 3; }
#endif
KORVO_TEST_EXPORT int NotInTheTable() { return 4; }

}  // extern "C"
