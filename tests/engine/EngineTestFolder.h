// A unique temporary folder for one engine test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Makes a randomly named directory under the system's temporary path and deletes it with all it
// holds when the object goes out of scope, so tests do not meet each other's files. Sub adds named
// folders inside it, and the two functions below read and write whole files in binary mode,
// without changing line ends.
class TEngineTestFolder {
 public:
  TEngineTestFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-engine-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    FPath = pattern;
  }
  ~TEngineTestFolder() {
    std::error_code ec;
    // The owner's rights come back first, as a read-only folder would refuse the removal.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }
  std::string Sub(const std::string& name) const {
    const auto path = std::filesystem::path(FPath) / name;
    std::filesystem::create_directories(path);
    return path.string();
  }

 private:
  std::string FPath;
};

// A file's bytes, and a file written with exactly the given bytes.
inline std::string ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
}
