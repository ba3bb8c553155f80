// Hashes a file with any function of the hash catalogue, chosen by its name or number:
//
//   hash_file Crc32 notes.txt      -> "Crc32 (80) notes.txt CBF43926"
//   hash_file 19 notes.txt         -> the same with MURMUR3
//   hash_file                      -> lists the catalogue
//
// Names are matched without regard to case. Every catalogue function takes the whole text at
// once, so the file is read into memory first; files of 2 GiB and more are refused.
#include <korvo/hashing/_hash.h>
#include <korvo/startup/startup.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The catalogue number of a name ("crc32") or of a number in text ("80"); -1 for neither.
korvo::HashId FindHash(const std::string& name) {
  for (korvo::HashId id = korvo::kHashIdFirst; id <= korvo::kHashIdLast; ++id)
    if (SameName(name, korvo::HashCatalogue[id].id)) return id;
  char* end = nullptr;
  long number = std::strtol(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0' && number >= korvo::kHashIdFirst &&
      number <= korvo::kHashIdLast)
    return static_cast<korvo::HashId>(number);
  return -1;
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: hash_file NAME|NUMBER FILE\n");
    for (korvo::HashId id = korvo::kHashIdFirst; id <= korvo::kHashIdLast; ++id)
      std::printf("%3d %s\n", static_cast<int>(id), korvo::HashCatalogue[id].id);
    return argc == 1 ? 0 : 2;
  }
  korvo::HashId id = FindHash(argv[1]);
  if (id < 0) {
    std::fprintf(stderr, "hash_file: no catalogue function %s\n", argv[1]);
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || file.bad()) {
    std::fprintf(stderr, "hash_file: cannot read %s\n", argv[2]);
    return 1;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    std::fprintf(stderr, "hash_file: %s is too large (2 GiB or more)\n", argv[2]);
    return 1;
  }
  uint32_t value = korvo::HashById(id)(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::printf("%s (%d) %s %08X\n", korvo::HashCatalogue[id].id, static_cast<int>(id), argv[2],
              static_cast<unsigned>(value));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvo::StartModules();  // the CRCs build their tables on first use, inside the started library
  int status = Run(argc, argv);
  korvo::StopModules();
  return status;
}
