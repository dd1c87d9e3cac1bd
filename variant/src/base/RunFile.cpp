#include "base/RunFile.h"

RunFile inputFile(const std::string& path, const std::string& owner, const std::string& noun) {
    return {path, noun + " " + path + (owner.empty() ? "" : " of " + owner)};
}
