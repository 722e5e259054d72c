// Makes every atomic write to one file fail while the object lives, as a
// full disk would.
#pragma once

#include "common/FileUtil.h"

#include <string>

namespace mp::test {

class WriteFault {
public:
    explicit WriteFault(std::string path) {
        setAtomicWriteFault([p = std::move(path)](const std::string& target) { return target == p; });
    }
    ~WriteFault() { setAtomicWriteFault({}); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;
};

} // namespace mp::test
