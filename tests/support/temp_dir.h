// A fresh folder under /tmp for one test, removed with its contents when the
// object goes. When no folder can be made the constructor throws (the test
// fails) and nothing is ever removed that this object did not make.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace zeltest {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zeltest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// A fixture whose tests each get their own folder: `dir`, and `path(name)`
// inside it.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
    const std::string& dir = tmp.dir();
    std::string path(const std::string& name) const { return tmp.Path(name); }
};

}  // namespace zeltest
