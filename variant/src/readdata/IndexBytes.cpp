#include "readdata/IndexBytes.h"

bool readText(IOHandle& in, std::string& text) {
    text.clear();
    char c;
    for (;;) {
        if (in.read(&c, 1) != 1) return false;
        if (c == '\0') return true;
        text.push_back(c);
    }
}

const char* indexErrorText(IOHandle& channel) {
    return channel.error() != 0 ? channel.error_text() : "file truncated";
}
