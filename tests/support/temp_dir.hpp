#pragma once
// A fresh, empty directory under the system's temporary directory for one test's files,
// removed with everything in it when the object is destroyed.
#include <string>

namespace velkor::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name; nothing is created.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace velkor::test
